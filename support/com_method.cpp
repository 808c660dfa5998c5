/*
 * Builds the event-log texts of a failed method and the error object it leaves on the thread, with
 * the noexcept functions answering a failure of their own by clearing that object or returning an
 * empty text.
 */
#include "support/com_method.h"

void ReportMethodError(CEventLogWriter& writer, const CString& prefix, const CString& text, const CString& value,
                       const CSid& user) {
  writer.Report(EventLogEntry(prefix + text, value, kEventError, user));
}

// kDatabase and kModule both keep the database prefix; only the other two kinds with a text can
// replace it.
CString MethodErrorMessage(const MethodErrorPrefixes& prefixes, CaughtError kind, const CString& text) {
  const char16_t* prefix = prefixes.database;
  if (kind == CaughtError::kCrypto && prefixes.crypto != nullptr) prefix = prefixes.crypto;
  if (kind == CaughtError::kCom) prefix = prefixes.com;
  return prefix != nullptr ? CString(prefix) + text : text;
}

HRESULT LeaveErrorRecords(HRESULT hr, const std::vector<ErrorRecord>& records) noexcept {
  try {
    std::vector<ErrorRecord> left = records;
    // Whatever code a record came with, the caller must find the method's own answer in it.
    for (ErrorRecord& r : left) r.hr = hr;
    if (left.empty()) SetErrorInfo(0, nullptr);
    else SetThreadErrorRecords(std::move(left));
  } catch (...) {
    SetErrorInfo(0, nullptr);
  }
  return hr;
}

HRESULT LeaveErrorRecord(HRESULT hr, const char16_t* source, const CString& text) noexcept {
  try {
    if (text.IsEmpty()) return LeaveErrorRecords(hr, {});
    ErrorRecord record;
    record.source = source;
    record.description = text.str();
    return LeaveErrorRecords(hr, {record});
  } catch (...) {
    return LeaveErrorRecords(hr, {});
  }
}

CString ComErrorWords(const _com_error& e) noexcept {
  try {
    const std::u16string description = e.Description();
    // The description is tested first because an error made from a bare HRESULT has none.
    return CString(description.empty() ? std::u16string(e.ErrorMessage()) : description);
  } catch (...) {
    return CString();
  }
}
