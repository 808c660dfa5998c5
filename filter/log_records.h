// What the list methods of the Logs and Filter objects share: the check of a caller's array,
// the walk over at most a capacity of rows, the strings of a reply (allocated first, handed
// over only when the whole reply is ready), the packed category list, and the column setters
// of the Logs object's batch writers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bstr.h"
#include "platform/cstring.h"
#include "platform/hresult.h"
#include "support/columns.h"
#include "support/exceptions.h"

// E_POINTER for a null count, or for a null array with a positive capacity; else S_OK.
inline HRESULT CheckOutArray(const INT* pnItems, const void* array) {
  if (pnItems == nullptr) return E_POINTER;
  if (*pnItems > 0 && array == nullptr) return E_POINTER;
  return S_OK;
}

// The capacity a caller gave: 0 for none or a negative one.
inline int Capacity(const INT* pnItems) { return *pnItems > 0 ? *pnItems : 0; }

// Calls `add` for the rows of `rows` from the current one (`hasFirst`: MoveFirst or
// Requery found one), at most `limit` of them. A row that cannot be read throws ExceptionDB.
template <class Set, typename Add>
void ReadRows(Set& rows, bool hasFirst, int limit, Add&& add) {
  if (limit <= 0) return;
  int read = 0;
  for (bool more = hasFirst; more; more = rows.MoveNext() == S_OK) {
    add();
    if (++read >= limit) return;
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
}

// The strings of one reply. Each is freed with the holder unless the reply is handed over.
class OutStrings {
 public:
  OutStrings() = default;
  OutStrings(const OutStrings&) = delete;
  OutStrings& operator=(const OutStrings&) = delete;
  ~OutStrings() {
    for (BSTR s : strings_) SysFreeString(s);
  }

  // A new BSTR of the text; throws std::bad_alloc when it cannot be allocated.
  BSTR Add(const char16_t* text);
  BSTR Add(const CString& text) { return Add(text.GetString()); }
  // The caller owns the strings from now on.
  void HandOver() { strings_.clear(); }

 private:
  std::vector<BSTR> strings_;
};

// The batch writers' column setters: a caller's text, cut to what the column holds, and a
// number, each marked as set.
template <size_t B>
void PutText(QEB::OLEDB::WStrColumn<B>& column, BSTR text) {
  QEB::OLEDB::SetWideText(column, text, SysStringLen(text));
}
template <typename C, typename V>
void PutNumber(C& column, V value) {
  column.value = value;
  column.status = QEB::OLEDB::DBSTATUS_S_OK;
  column.length = 0;
}

// The packed category list of a reply: for each record with categories, as long as room is
// left, its index and then its ids; a record reached with fewer than two free slots adds
// nothing. Packs never hold more than `capacity` values.
class PackedCategories {
 public:
  explicit PackedCategories(int capacity) : capacity_(capacity > 0 ? capacity : 0) {}

  // Adds record `index` with `ids`; the number of its ids packed (its m_nCategories).
  int Add(int index, const std::vector<int32_t>& ids);
  const std::vector<INT>& values() const { return values_; }

 private:
  size_t capacity_;
  std::vector<INT> values_;
};
