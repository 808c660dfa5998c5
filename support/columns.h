// The columns of an accessor: each holds its value, its status and its length, in this
// order, the way the record buffer of a fetched row is laid out. A fetch sets the status
// (DBSTATUS_S_OK, or DBSTATUS_S_ISNULL for NULL) and the length; an insert or update writes
// only the columns whose status is not DBSTATUS_S_IGNORE.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QEB::OLEDB {

using DBSTATUS = uint32_t;
using DBLENGTH = uint64_t;

inline constexpr DBSTATUS DBSTATUS_S_OK = 0;
inline constexpr DBSTATUS DBSTATUS_S_TRUNCATED = 2;  // a value cut to the column's width
inline constexpr DBSTATUS DBSTATUS_S_ISNULL = 3;
inline constexpr DBSTATUS DBSTATUS_S_IGNORE = 15;

// DBTYPE_I4: a plain 32-bit integer (ids, counts).
struct I4Column {
  int32_t value = 0;
  DBSTATUS status = DBSTATUS_S_IGNORE;
  DBLENGTH length = 0;
};

// DBTYPE_I8: a plain 64-bit integer (Unix times, traffic volumes).
struct I8Column {
  int64_t value = 0;
  DBSTATUS status = DBSTATUS_S_IGNORE;
  DBLENGTH length = 0;
};

// DBTYPE_I2: a plain integer read as 16 bits.
struct I2Column {
  int16_t value = 0;
  DBSTATUS status = DBSTATUS_S_IGNORE;
  DBLENGTH length = 0;
};

// DBTYPE_R8: a plain double (OLE Automation dates).
struct R8Column {
  double value = 0;
  DBSTATUS status = DBSTATUS_S_IGNORE;
  DBLENGTH length = 0;
};

// DBTYPE_STR of W bytes, terminator included: cipher text (ASCII). A longer value is cut to
// W - 1 bytes with DBSTATUS_S_TRUNCATED; the length counts the bytes held.
template <size_t W>
struct StrColumn {
  static constexpr size_t kWidth = W;
  char value[W] = {};
  DBSTATUS status = DBSTATUS_S_IGNORE;
  DBLENGTH length = 0;
};

// DBTYPE_WSTR of `Bytes` bytes, the 2-byte terminator included: plain UTF-16 text. A longer
// value is cut to Bytes / 2 - 1 characters; the length counts bytes, terminator excluded.
template <size_t Bytes>
struct WStrColumn {
  static_assert(Bytes % 2 == 0 && Bytes >= 2);
  static constexpr size_t kChars = Bytes / 2;
  char16_t value[Bytes / 2] = {};
  DBSTATUS status = DBSTATUS_S_IGNORE;
  DBLENGTH length = 0;
};

// Reading a column of the current row (`index` counts from 0) into the buffer.
void FetchColumn(sqlite3_stmt* stmt, int index, I4Column& c);
void FetchColumn(sqlite3_stmt* stmt, int index, I8Column& c);
void FetchColumn(sqlite3_stmt* stmt, int index, I2Column& c);
void FetchColumn(sqlite3_stmt* stmt, int index, R8Column& c);
void FetchText(sqlite3_stmt* stmt, int index, char* value, size_t width, DBSTATUS& status, DBLENGTH& length);
void FetchWideText(sqlite3_stmt* stmt, int index, char16_t* value, size_t chars, DBSTATUS& status, DBLENGTH& length);
template <size_t W>
void FetchColumn(sqlite3_stmt* stmt, int index, StrColumn<W>& c) {
  FetchText(stmt, index, c.value, W, c.status, c.length);
}
template <size_t B>
void FetchColumn(sqlite3_stmt* stmt, int index, WStrColumn<B>& c) {
  FetchWideText(stmt, index, c.value, B / 2, c.status, c.length);
}

// Binding a column's value as a statement parameter (`index` counts from 1).
int BindColumn(sqlite3_stmt* stmt, int index, const I4Column& c);
int BindColumn(sqlite3_stmt* stmt, int index, const I8Column& c);
int BindColumn(sqlite3_stmt* stmt, int index, const I2Column& c);
int BindColumn(sqlite3_stmt* stmt, int index, const R8Column& c);
int BindText(sqlite3_stmt* stmt, int index, const char* value, size_t width, DBSTATUS status);
int BindWideText(sqlite3_stmt* stmt, int index, const char16_t* value, size_t chars, DBSTATUS status);
template <size_t W>
int BindColumn(sqlite3_stmt* stmt, int index, const StrColumn<W>& c) {
  return BindText(stmt, index, c.value, W, c.status);
}
template <size_t B>
int BindColumn(sqlite3_stmt* stmt, int index, const WStrColumn<B>& c) {
  return BindWideText(stmt, index, c.value, B / 2, c.status);
}

// A plain text into a column, cut to the characters the column holds (Bytes / 2 - 1), marked
// as set; the length counts bytes, terminator excluded.
template <size_t B>
void SetWideText(WStrColumn<B>& c, const char16_t* text, size_t chars) {
  const size_t n = chars < B / 2 - 1 ? chars : B / 2 - 1;
  if (n > 0) std::memcpy(c.value, text, n * 2);
  c.value[n] = 0;
  c.status = DBSTATUS_S_OK;
  c.length = n * 2;
}

template <typename C>
void ClearValue(C& c) {
  std::memset(&c.value, 0, sizeof c.value);
}

}  // namespace QEB::OLEDB

// An accessor names its columns in ordinal order, 1, 2, ...:
//   COLUMN_MAP(Field1, Field2, Field3)
// which gives it ForEachColumn(f), calling f(ordinal, column) for each.
#define COLUMN_MAP(...)                              \
  template <typename F>                              \
  void ForEachColumn(F&& f) {                        \
    int ordinal = 0;                                 \
    auto each = [&](auto&... c) { (f(++ordinal, c), ...); }; \
    each(__VA_ARGS__);                               \
  }
