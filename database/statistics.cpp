/*
 * Cuts traffic user names by column size, which the assertion ties to the declared limit.
 */
#include "database/statistics.h"

void CLogTrafficUserAccessor::SetUserName(const CString& name) {
  // 512 bytes hold 256 characters, one of them the terminator, which leaves 255.
  static_assert(decltype(Field2)::kChars - 1 == kMaxTrafficUserChars);
  QEB::OLEDB::SetWideText(Field2, name.GetString(), static_cast<size_t>(name.GetLength()));
}
