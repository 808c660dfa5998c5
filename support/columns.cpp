/*
 * Moves values between SQLite statements and the fixed-size columns of an accessor. A fetch tests
 * for NULL first, then copies the value and sets its status and length. A bind lets the status
 * choose between NULL and the value, and hands SQLite's result code back to the caller. The text
 * functions take plain buffers and widths, so the column templates of every width share them.
 */
#include "support/columns.h"

#include <algorithm>

namespace QEB::OLEDB {
namespace {

// A NULL leaves the old value in place, so callers must look at the status first. The type is
// asked before the value is read, because SQLite leaves it undefined after a conversion.
bool IsNull(sqlite3_stmt* stmt, int index, DBSTATUS& status, DBLENGTH& length) {
  if (sqlite3_column_type(stmt, index) != SQLITE_NULL) return false;
  status = DBSTATUS_S_ISNULL;
  length = 0;
  return true;
}

template <typename C>
void FetchNumber(sqlite3_stmt* stmt, int index, C& c) {
  if (IsNull(stmt, index, c.status, c.length)) return;
  if constexpr (std::is_same_v<decltype(c.value), double>) {
    c.value = sqlite3_column_double(stmt, index);
  } else {
    c.value = static_cast<decltype(c.value)>(sqlite3_column_int64(stmt, index));
  }
  c.status = DBSTATUS_S_OK;
  c.length = sizeof c.value;
}

}  // namespace

void FetchColumn(sqlite3_stmt* stmt, int index, I4Column& c) { FetchNumber(stmt, index, c); }
void FetchColumn(sqlite3_stmt* stmt, int index, I8Column& c) { FetchNumber(stmt, index, c); }
void FetchColumn(sqlite3_stmt* stmt, int index, I2Column& c) { FetchNumber(stmt, index, c); }
void FetchColumn(sqlite3_stmt* stmt, int index, R8Column& c) { FetchNumber(stmt, index, c); }

// With a width of 5, an 8-byte text leaves 4 bytes and a terminator, length 4 and
// DBSTATUS_S_TRUNCATED. The width must be at least 1.
void FetchText(sqlite3_stmt* stmt, int index, char* value, size_t width, DBSTATUS& status, DBLENGTH& length) {
  if (IsNull(stmt, index, status, length)) return;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  // Asked after the text, so that it counts the bytes of the UTF-8 form just produced.
  const auto size = static_cast<size_t>(sqlite3_column_bytes(stmt, index));
  const size_t n = std::min(size, width - 1);
  if (n > 0) std::memcpy(value, text, n);
  value[n] = 0;
  status = n < size ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
  length = n;
}

void FetchWideText(sqlite3_stmt* stmt, int index, char16_t* value, size_t chars, DBSTATUS& status, DBLENGTH& length) {
  if (IsNull(stmt, index, status, length)) return;
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt, index));
  const auto units = static_cast<size_t>(sqlite3_column_bytes16(stmt, index)) / 2;
  const size_t n = std::min(units, chars - 1);
  if (n > 0) std::memcpy(value, text, n * 2);
  value[n] = 0;
  status = n < units ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
  length = n * 2;
}

// DBSTATUS_S_IGNORE gets no special treatment in these overloads: the value would be bound, so the
// caller has to leave such columns out.
int BindColumn(sqlite3_stmt* stmt, int index, const I4Column& c) {
  return c.status == DBSTATUS_S_ISNULL ? sqlite3_bind_null(stmt, index) : sqlite3_bind_int(stmt, index, c.value);
}

int BindColumn(sqlite3_stmt* stmt, int index, const I8Column& c) {
  return c.status == DBSTATUS_S_ISNULL ? sqlite3_bind_null(stmt, index) : sqlite3_bind_int64(stmt, index, c.value);
}

int BindColumn(sqlite3_stmt* stmt, int index, const I2Column& c) {
  return c.status == DBSTATUS_S_ISNULL ? sqlite3_bind_null(stmt, index) : sqlite3_bind_int(stmt, index, c.value);
}

int BindColumn(sqlite3_stmt* stmt, int index, const R8Column& c) {
  return c.status == DBSTATUS_S_ISNULL ? sqlite3_bind_null(stmt, index) : sqlite3_bind_double(stmt, index, c.value);
}

int BindText(sqlite3_stmt* stmt, int index, const char* value, size_t width, DBSTATUS status) {
  if (status == DBSTATUS_S_ISNULL) return sqlite3_bind_null(stmt, index);
  const size_t n = strnlen(value, width);
  return sqlite3_bind_text(stmt, index, value, static_cast<int>(n), SQLITE_TRANSIENT);
}

int BindWideText(sqlite3_stmt* stmt, int index, const char16_t* value, size_t chars, DBSTATUS status) {
  if (status == DBSTATUS_S_ISNULL) return sqlite3_bind_null(stmt, index);
  size_t n = 0;
  while (n < chars && value[n] != 0) ++n;
  // SQLite wants bytes here: 3 characters give 6. SQLITE_TRANSIENT makes it copy them before
  // returning, so the column may change afterwards.
  return sqlite3_bind_text16(stmt, index, value, static_cast<int>(n * 2), SQLITE_TRANSIENT);
}

}  // namespace QEB::OLEDB
