#include "support/com_method.h"

void ReportMethodError(CEventLogWriter& writer, const CString& prefix, const CString& text, const CString& value,
                       const CSid& user) {
  writer.Report(EventLogEntry(prefix + text, value, kEventError, user));
}

CString MethodErrorMessage(const MethodErrorPrefixes& prefixes, CaughtError kind, const CString& text) {
  const char16_t* prefix = prefixes.database;
  if (kind == CaughtError::kCrypto && prefixes.crypto != nullptr) prefix = prefixes.crypto;
  if (kind == CaughtError::kCom) prefix = prefixes.com;
  return prefix != nullptr ? CString(prefix) + text : text;
}
