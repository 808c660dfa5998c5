// The event log: the stand-in of RegisterEventSourceW / ReportEventW / DeregisterEventSource.
// Entries (time, source, type, category, event id, user SID, message) are appended to
// eventlog.db in the state folder, from any thread and any process; ReadEventLog reads them
// back for tests and tools. The file is made by the first entry, in a state folder that is
// there (an entry with no state folder is not kept: platform/state_folder.h); a log that was
// never written reads as empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Null when the event log cannot be used (the state folder is unusable).
HANDLE RegisterEventSourceW(const char16_t* serverName, const char16_t* sourceName);
BOOL DeregisterEventSource(HANDLE source);
// `userSid` is a binary SID (CSid::GetPSID) or null; the strings are joined by newlines.
// FALSE when the entry is not kept.
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, const void* userSid, WORD stringCount,
                  DWORD dataSize, const char16_t** strings, const void* data);

struct EventLogRecord {
  int64_t id;
  int64_t unixTime;
  std::u16string source;
  WORD type;
  WORD category;
  DWORD eventId;
  std::u16string userSid;
  std::u16string message;
};

// The entries with an id above `afterId`, oldest first, in `out`; false with the reason in
// `error` when the log cannot be opened or read to its end (a damaged file).
bool ReadEventLog(int64_t afterId, std::vector<EventLogRecord>* out, std::string* error);
// As above, for tests: what could be read.
std::vector<EventLogRecord> ReadEventLog(int64_t afterId = 0);
// The id of the newest entry (0 for an empty log), or -1 when the log cannot be read.
int64_t NewestEventLogId();
