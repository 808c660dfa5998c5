// The current-row model of the Manager object. Each kind of item (category, file type,
// extension, group, service port, policy, user) has one cursor and one cache in the object;
// every face of the kind reads that cache, so a later Get, Enumerate, Next or Reset of the
// kind changes what every earlier pointer of the kind shows.
//
// KindCursor is the cursor with its first-row mark (set when the cursor stands on a row that
// Next has not handed out yet). It is a list cursor (support/list_cursor.h): between calls it
// keeps the values of its row and where it stands, never an open statement, so a client that
// holds an enumerator for as long as it likes keeps no snapshot of the database. Next reads
// the row it stands on again when the mark is set, so that a row removed since it was reached
// is not handed out. EnumerateItems, NextItem, SkipItems and ResetItems are the enumerator
// methods every kind shares; the kind gives its list (a cursor factory) and its loader (cursor
// row -> cache). Loaders may throw; the calling method reports. A move that fails is an error
// (ExceptionDB), never the end of the list.
// Used on the object's apartment thread only.
#pragma once

#include <memory>
#include <utility>

#include "platform/com.h"
#include "support/list_cursor.h"

template <class Accessor>
class KindCursor {
 public:
  using List = ListCursor<Accessor>;
  enum class Step { NoCursor, Row, End };

  bool IsOpen() const { return list_ != nullptr; }
  const Accessor& row() const { return list_->row(); }
  bool firstRowMark() const { return firstRowMark_; }
  void SetFirstRowMark(bool mark) { firstRowMark_ = mark; }

  // Replaces the cursor by `list`, moved to its first row; the mark says whether there is one.
  void Open(std::unique_ptr<List> list) {
    list_ = std::move(list);
    Restart();
  }
  // Back to the first row of the open cursor.
  void Restart() { firstRowMark_ = list_->MoveFirst(); }
  // One row on: true when there was one, false at the end.
  bool MoveNext() { return list_->MoveNext(); }
  // CloseCursor: frees the cursor and sets the mark.
  void Close() {
    list_.reset();
    firstRowMark_ = true;
  }
  // Next's move: to the row not handed out yet (clearing the mark), else one row on.
  Step Advance() {
    if (list_ == nullptr) return Step::NoCursor;
    if (firstRowMark_) {
      const bool row = list_->ReadAgain();
      firstRowMark_ = false;
      return row ? Step::Row : Step::End;
    }
    return MoveNext() ? Step::Row : Step::End;
  }

 private:
  std::unique_ptr<List> list_;
  bool firstRowMark_ = true;
};

// Enumerate: a new cursor on the kind's list (`openList` makes it); `face` is handed out
// (E_POINTER for a null `out`, after the cursor was opened). A list that does not open leaves
// the cursor closed.
template <class Accessor, class OpenList, class Face>
HRESULT EnumerateItems(KindCursor<Accessor>& cursor, OpenList&& openList, Face* face, Face** out) {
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
template <class Accessor, class Face, class Load, class AtEnd>
HRESULT NextItem(KindCursor<Accessor>& cursor, Face* face, Face** out, Load&& load, AtEnd&& atEnd) {
  switch (cursor.Advance()) {
    case KindCursor<Accessor>::Step::NoCursor:
      return E_FAIL;
    case KindCursor<Accessor>::Step::End:
      atEnd();
      if (out == nullptr) return E_POINTER;
      *out = nullptr;
      return S_OK;
    case KindCursor<Accessor>::Step::Row:
      load(cursor.row());
      break;
  }
  if (out == nullptr) return E_POINTER;
  face->AddRef();
  *out = face;
  return S_OK;
}

template <class Accessor, class Face, class Load>
HRESULT NextItem(KindCursor<Accessor>& cursor, Face* face, Face** out, Load&& load) {
  return NextItem(cursor, face, out, std::forward<Load>(load), [] {});
}

// Skip: E_FAIL without a cursor; otherwise up to `celt` rows on, and S_OK whatever was
// left. Reaching the end clears the mark; otherwise it stays, so that skipping n rows of a
// fresh enumeration and then Next gives row n + 1.
template <class Accessor>
HRESULT SkipItems(KindCursor<Accessor>& cursor, ULONG celt) {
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
template <class Accessor, class OpenList>
HRESULT ResetItems(KindCursor<Accessor>& cursor, OpenList&& openList) {
  if (!cursor.IsOpen()) {
    cursor.Open(openList());
    return S_OK;
  }
  cursor.Restart();
  return S_OK;
}
