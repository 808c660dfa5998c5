// The current-row model of the Manager object. Each kind of item (category, file type,
// extension, group, service port, policy, user) has one cursor and one cache in the
// object; every face of the kind reads that cache, so a later Get, Enumerate, Next or
// Reset of the kind changes what every earlier pointer of the kind shows.
//
// KindCursor is the cursor with its first-row mark (set when the cursor stands on a row that
// Next has not handed out yet). EnumerateItems, NextItem, SkipItems and ResetItems are the
// enumerator methods every kind shares; the kind gives its list (a record set factory) and
// its loader (cursor row -> cache). Loaders may throw; the calling method reports. A move
// that fails is an error (ExceptionDB), never the end of the list.
// Used on the object's apartment thread only.
#pragma once

#include <memory>
#include <utility>

#include "platform/com.h"
#include "support/exceptions.h"

template <class RecordSet>
class KindCursor {
 public:
  enum class Step { NoCursor, Row, End };

  bool IsOpen() const { return set_ != nullptr; }
  RecordSet& row() { return *set_; }
  bool firstRowMark() const { return firstRowMark_; }
  void SetFirstRowMark(bool mark) { firstRowMark_ = mark; }

  // Replaces the cursor by `set`, moved to its first row; the mark says whether there is one.
  void Open(std::unique_ptr<RecordSet> set) {
    set_ = std::move(set);
    Restart();
  }
  // Back to the first row of the open cursor.
  void Restart() {
    firstRowMark_ = set_->MoveFirst();
    if (!firstRowMark_) ThrowOnFailedMove(set_->StepError());
  }
  // One row on: true when there was one, false at the end.
  bool MoveNext() {
    const HRESULT hr = set_->MoveNext();
    if (hr == S_OK) return true;
    ThrowOnFailedMove(hr);
    return false;
  }
  // CloseCursor: frees the cursor and sets the mark.
  void Close() {
    set_.reset();
    firstRowMark_ = true;
  }
  // Next's move: to the row not handed out yet (clearing the mark), else one row on.
  Step Advance() {
    if (set_ == nullptr) return Step::NoCursor;
    if (firstRowMark_) {
      firstRowMark_ = false;
      return Step::Row;
    }
    return MoveNext() ? Step::Row : Step::End;
  }

 private:
  static void ThrowOnFailedMove(HRESULT hr) {
    if (FAILED(hr)) throw QEB::OLEDB::ExceptionDB(hr);
  }

  std::unique_ptr<RecordSet> set_;
  bool firstRowMark_ = true;
};

// Enumerate: a new cursor on the kind's list (`openList` makes it once the old cursor is
// gone, so that the new one reads what was written since); `face` is handed out (E_POINTER
// for a null `out`, after the cursor was opened). A list that does not open leaves the
// cursor closed.
template <class RecordSet, class OpenList, class Face>
HRESULT EnumerateItems(KindCursor<RecordSet>& cursor, OpenList&& openList, Face* face, Face** out) {
  cursor.Close();
  try {
    cursor.Open(openList());
  } catch (...) {
    cursor.Close();
    throw;
  }
  if (out == nullptr) return E_POINTER;
  face->AddRef();
  *out = face;
  return S_OK;
}

// Next: E_FAIL without a cursor; at the end of the list S_OK with a null item (after
// `atEnd`, which a kind uses to close its cursor there); else the row is loaded and the
// kind's item `face` handed out (E_POINTER for a null `out`, after the load).
template <class RecordSet, class Face, class Load, class AtEnd>
HRESULT NextItem(KindCursor<RecordSet>& cursor, Face* face, Face** out, Load&& load, AtEnd&& atEnd) {
  switch (cursor.Advance()) {
    case KindCursor<RecordSet>::Step::NoCursor:
      return E_FAIL;
    case KindCursor<RecordSet>::Step::End:
      atEnd();
      if (out == nullptr) return E_POINTER;
      *out = nullptr;
      return S_OK;
    case KindCursor<RecordSet>::Step::Row:
      load(cursor.row());
      break;
  }
  if (out == nullptr) return E_POINTER;
  face->AddRef();
  *out = face;
  return S_OK;
}

template <class RecordSet, class Face, class Load>
HRESULT NextItem(KindCursor<RecordSet>& cursor, Face* face, Face** out, Load&& load) {
  return NextItem(cursor, face, out, std::forward<Load>(load), [] {});
}

// Skip: E_FAIL without a cursor; otherwise up to `celt` rows on, and S_OK whatever was
// left. Reaching the end clears the mark; otherwise it stays, so that skipping n rows of a
// fresh enumeration and then Next gives row n + 1.
template <class RecordSet>
HRESULT SkipItems(KindCursor<RecordSet>& cursor, ULONG celt) {
  if (!cursor.IsOpen()) return E_FAIL;
  for (ULONG i = 0; i < celt; ++i) {
    if (!cursor.MoveNext()) {
      cursor.SetFirstRowMark(false);
      break;
    }
  }
  return S_OK;
}

// Reset: a closed cursor is opened on the kind's list (`openList` makes it); then to the
// first row.
template <class RecordSet, class OpenList>
HRESULT ResetItems(KindCursor<RecordSet>& cursor, OpenList&& openList) {
  if (!cursor.IsOpen()) {
    cursor.Open(openList());
    return S_OK;
  }
  cursor.Restart();
  return S_OK;
}
