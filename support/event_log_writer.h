// Event-log entries and the writers that report them. A writer writes only while its
// source is registered: owners register or deregister it by the settings row's event-log
// switch, so logging can be turned off product-wide; a forced entry is written even then.
// Passwords, key material and module ids never go into an entry.
//
// Writers are shared by many threads: reports hold the writer's lock shared, Register and
// Deregister hold it exclusively.
#pragma once

#include "platform/cstring.h"
#include "platform/event_log.h"
#include "platform/sid.h"
#include "support/read_write_lock.h"

inline constexpr DWORD kEventId = 0xC0001000;

// Source names of the writers.
inline constexpr const char16_t* kSourceTarnwick = u"Tarnwick";
inline constexpr const char16_t* kSourceServiceTarnwick = u"Service tarnwick";
inline constexpr const char16_t* kSourceDivivoze = u"Divivoze";

// Entry types the module writes.
inline constexpr WORD kEventSuccess = EVENTLOG_SUCCESS;
inline constexpr WORD kEventError = EVENTLOG_ERROR_TYPE;
inline constexpr WORD kEventWarning = EVENTLOG_WARNING_TYPE;
inline constexpr WORD kEventInformation = EVENTLOG_INFORMATION_TYPE;
inline constexpr WORD kEventAuditSuccess = EVENTLOG_AUDIT_SUCCESS;
inline constexpr WORD kEventAuditFailure = EVENTLOG_AUDIT_FAILURE;

struct EventLogEntry {
  EventLogEntry(const CString& message, WORD type, bool force, const CSid& user);
  // Every "?" of the template is replaced by `value`, in one pass; the value is not
  // searched again.
  EventLogEntry(const CString& messageTemplate, const CString& value, WORD type, const CSid& user);

  CString message;
  DWORD type;
  DWORD eventId = kEventId;
  bool force = false;
  CSid user;
};

// Replaces every "?" of `messageTemplate` by `value` in one pass over the template.
CString FillMessageTemplate(const CString& messageTemplate, const CString& value);

class CEventLogWriter {
 public:
  explicit CEventLogWriter(const CString& sourceName);
  ~CEventLogWriter();
  CEventLogWriter(const CEventLogWriter&) = delete;
  CEventLogWriter& operator=(const CEventLogWriter&) = delete;

  // Registers the source when it is not registered; a failure leaves it unregistered.
  void Register();
  void Deregister();
  bool IsRegistered() const;
  // Writes the entry when registered, or when it is forced (registering for it alone). An
  // error entry's message is put in front of the thread's error records as well, written or
  // not, so that the caller of a method that fails learns it (platform/error_info.h). Never
  // fails.
  void Report(const EventLogEntry& entry);

  const CString& sourceName() const { return sourceName_; }

 private:
  mutable CReadWriteLock lock_;
  HANDLE handle_ = nullptr;
  CString sourceName_;
};

// The user of the process: root is LocalSystem, any other account as platform/account.h
// maps it. Computed once per process.
const CSid& GetCurrentUserSid();

// The database's event-log switch: on (1) registers `own` and `process` (the process-wide
// writer "Tarnwick", shared by the category service client), anything else deregisters both.
void SwitchEventLogs(CEventLogWriter& own, CEventLogWriter& process, int32_t debugLog);
