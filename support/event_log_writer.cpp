#include "support/event_log_writer.h"

#include <mutex>

#include "platform/account.h"
#include "platform/error_info.h"

CString FillMessageTemplate(const CString& messageTemplate, const CString& value) {
  CString out;
  for (char16_t c : messageTemplate.str()) {
    if (c == u'?') out += value;
    else out += c;
  }
  return out;
}

EventLogEntry::EventLogEntry(const CString& message, WORD type, bool force, const CSid& user)
    : message(message), type(type), force(force), user(user) {}

EventLogEntry::EventLogEntry(const CString& messageTemplate, const CString& value, WORD type, const CSid& user)
    : message(FillMessageTemplate(messageTemplate, value)), type(type), user(user) {}

CEventLogWriter::CEventLogWriter(const CString& sourceName) : sourceName_(sourceName) {}

CEventLogWriter::~CEventLogWriter() {
  // No other thread uses a writer that is going, so its lock is not taken (taking it may
  // allocate, and a destructor must not throw).
  if (handle_ != nullptr) DeregisterEventSource(handle_);
}

void CEventLogWriter::Register() {
  CWriteLockGuard lock(lock_, lock_.LockWrite());
  if (handle_ == nullptr) handle_ = RegisterEventSourceW(nullptr, sourceName_.GetString());
}

void CEventLogWriter::Deregister() {
  CWriteLockGuard lock(lock_, lock_.LockWrite());
  if (handle_ != nullptr) {
    DeregisterEventSource(handle_);
    handle_ = nullptr;
  }
}

bool CEventLogWriter::IsRegistered() const {
  CReadLockGuard lock(lock_, lock_.LockRead());
  return handle_ != nullptr;
}

namespace {

void Write(HANDLE handle, const EventLogEntry& entry) {
  const char16_t* strings[] = {entry.message.GetString()};
  ReportEventW(handle, static_cast<WORD>(entry.type), 0, entry.eventId, entry.user.GetPSID(), 1, 0, strings, nullptr);
}

}  // namespace

void CEventLogWriter::Report(const EventLogEntry& entry) {
  // An error entry is the failing call's account for its caller too, logged or not.
  if (entry.type == kEventError) {
    try {
      ErrorRecord record;
      record.source = sourceName_.str();
      record.description = entry.message.str();
      AddThreadErrorRecord(std::move(record));
    } catch (...) {
      // The caller learns what failed from the HRESULT alone.
    }
  }
  {
    CReadLockGuard lock(lock_, lock_.LockRead());
    if (handle_ != nullptr) {
      Write(handle_, entry);
      return;
    }
  }
  if (!entry.force) return;
  // A forced entry while logging is off: a handle for this entry alone.
  HANDLE once = RegisterEventSourceW(nullptr, sourceName_.GetString());
  if (once == nullptr) return;
  Write(once, entry);
  DeregisterEventSource(once);
}

const CSid& GetCurrentUserSid() {
  static const CSid sid = [] {
    CSid s;
    return CSid::FromString(account::ProcessUserSid(), &s) ? s : CSid::LocalSystem();
  }();
  return sid;
}

void SwitchEventLogs(CEventLogWriter& own, CEventLogWriter& process, int32_t debugLog) {
  if (debugLog == 1) {
    own.Register();
    process.Register();
  } else {
    own.Deregister();
    process.Deregister();
  }
}
