/*
 * Drives the holder through its public calls and checks each step from outside, by opening the two
 * named events as another process would. Look turns an event into absent, reset or signalled, and
 * Raise plays a second process that sets one. The names are global to the machine, so each test
 * relies on both events being absent when it starts and closes its own shares before it ends.
 */
#include "categoryclient/service_state_events.h"

#include <gtest/gtest.h>

#include "platform/named_event.h"

namespace {

// How another process of the product sees an event: absent, or signalled or not.
enum class Seen { kAbsent, kReset, kSignalled };

// The handle is closed before returning, because an open one would keep the event alive and hide
// that the last share closed it. The wait of 0 only polls, and leaves a manual-reset event
// signalled. Any failed open counts as absent.
Seen Look(const char16_t* name) {
  HANDLE event = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
  if (event == nullptr) return Seen::kAbsent;
  const Seen seen = WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? Seen::kSignalled : Seen::kReset;
  CloseHandle(event);
  return seen;
}

void Raise(const char16_t* name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
  ASSERT_NE(event, nullptr);
  SetEvent(event);
  CloseHandle(event);
}

TEST(ServiceStateEvents, LiveFromTheFirstShareToTheLastAndKeepTheirState) {
  ServiceStateEvents events;
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kAbsent);
  events.Acquire();
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kReset);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kReset);
  events.Acquire();
  events.ReportSelection(true);
  events.Release();
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kSignalled) << "one share is still held";
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kReset);
  events.Release();
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kAbsent);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kAbsent);
  // A stray release must not close what a later share makes.
  events.Release();
  events.Acquire();
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kReset) << "made anew, not signalled";
  events.Release();
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kAbsent);
}

TEST(ServiceStateEvents, SelectionSwitchesThemOnlyWhenItsEventIsNotSignalled) {
  ServiceStateEvents events;
  events.Acquire();
  events.ReportSelection(false);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kSignalled);
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kReset);

  // With offline signalled already, another failure leaves online as someone else set it.
  Raise(kServiceOnlineEventName);
  // Offline is signalled, so the call returns before the step that would reset online.
  events.ReportSelection(false);
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kSignalled);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kSignalled);

  events.ReportSelection(true);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kSignalled) << "online was signalled, so nothing switched";
  events.Release();
}

TEST(ServiceStateEvents, TheUnloadClosesWhatTheLastShareWouldHave) {
  ServiceStateEvents events;
  events.Acquire();
  events.ReportSelection(true);
  events.CloseAll();
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kAbsent);
  events.Release();  // an object that goes after the unload
  // CloseAll left both handles null, so this selection has nothing to signal.
  events.ReportSelection(false);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kAbsent);
}

TEST(ServiceStateEvents, WithoutSharesSelectionsLeaveThemAlone) {
  ServiceStateEvents events;
  events.ReportSelection(true);
  events.ReportSelection(false);
  EXPECT_EQ(Look(kServiceOnlineEventName), Seen::kAbsent);
  EXPECT_EQ(Look(kServiceOfflineEventName), Seen::kAbsent);
}

}  // namespace
