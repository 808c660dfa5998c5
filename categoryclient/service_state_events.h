// The two named events that tell the other processes of the product whether the category
// service is reachable, and the holder of their handles (one per process, owned by the
// module context and lent to the filter objects and the category client).
//
// The filter objects of the process own the events together: each one takes a share when
// it is constructed (Acquire) and gives it back when it goes (Release); the first share
// creates the events, the last one closes them. That is the Filter object's own rule, and
// it is kept: a process of the product that watches the events holds handles of its own,
// which keep each event and its state while it watches, and the holder (owned by the module
// context) closes whatever is still open when the module unloads. The server selection only tests, resets
// and sets them (ReportSelection), and leaves an event alone while its handle is null.
// The handles and the count of shares are guarded by one lock, so a handle is never closed
// while a selection signals it. Every method may be called from any thread.
#pragma once

#include <mutex>

#include "platform/win_types.h"

// Signalled while a category server is selected.
inline constexpr const char16_t* kServiceOnlineEventName = u"Global\\333904BA-30D6-4c7f-932A-EA0575901911";
// Signalled while no category server answered.
inline constexpr const char16_t* kServiceOfflineEventName = u"Global\\39B0093F-4989-4b72-AB6E-2837D52652F9";

class ServiceStateEvents {
 public:
  ServiceStateEvents() = default;
  // Closes what is still open.
  ~ServiceStateEvents();
  ServiceStateEvents(const ServiceStateEvents&) = delete;
  ServiceStateEvents& operator=(const ServiceStateEvents&) = delete;

  // One share more. Each event whose handle is null is created (manual reset, not
  // signalled, the shared security descriptor, or default security when it cannot be
  // built); a failed creation leaves that handle null, and the next Acquire tries again.
  void Acquire();
  // One share less. The last share closes the offline event, then the online event. A
  // Release without a share changes nothing.
  void Release();

  // The module's unload: closes what is still open and forgets the shares.
  void CloseAll();

  // The outcome of a server selection. When the event it names (online for a server found,
  // offline otherwise) is not signalled, the other one is reset and it is set; otherwise
  // nothing changes, so only a change of outcome switches them.
  void ReportSelection(bool serverFound);

 private:
  std::mutex lock_;
  HANDLE online_ = nullptr;
  HANDLE offline_ = nullptr;
  int shares_ = 0;
};
