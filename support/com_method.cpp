#include "support/com_method.h"

void ReportMethodError(CEventLogWriter& writer, const CString& prefix, const CString& text, const CString& value,
                       const CSid& user) {
  writer.Report(EventLogEntry(prefix + text, value, kEventError, user));
}
