// A cursor over the rows of a list query that keeps no statement open between its moves. It
// holds the values of the row it stands on (its record, read through accessor A) and that
// row's keys; each move reads the row it goes to in a statement of its own, which ends before
// the move returns. So no read snapshot outlives a move: a connection that holds a cursor for
// as long as a client likes never keeps the write-ahead log from being checkpointed, and a
// write of another connection between two moves is seen by the next one (a row removed
// meanwhile is skipped, a row added after the current one is met).
//
// The list is a text "SELECT <the accessor's columns> FROM ..." without ORDER BY (its one
// nameless "?" bound to `param`); its rows are walked in the order of A::kRowKeys, integer
// expressions (the row ids of the tables it reads) that tell each row of the list apart.
//
// Moves throw ExceptionDB when a statement fails; the cursor then stands where it stood. A
// cursor belongs to one thread; its session outlives it.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "support/record_set.h"

// The statements of one list's moves, as the engine reads them (UTF-8).
struct ListCursorTexts {
  std::string first;  // the first row
  std::string from;   // the row of the keys bound, or the first after it
  std::string after;  // the first row after the keys bound
  std::vector<std::string> keyNames;  // the parameters the keys are bound to, in key order
};

// The texts for the list `list` walked in the order of `keys` (a comma-separated list of
// integer expressions). Throws ExceptionDB (E_FAIL) for a list that is not a SELECT.
ListCursorTexts MakeListCursorTexts(const CString& list, std::u16string_view keys);

template <class A>
class ListCursor final : private QEB::OLEDB::IOLEDBRecordSet<A> {
 public:
  ListCursor(CSessionWrapper* session, const CString& list, int32_t param = 0)
      : QEB::OLEDB::IOLEDBRecordSet<A>(session, false), texts_(MakeListCursorTexts(list, A::kRowKeys)) {
    this->param = param;
    for (const std::string& name : texts_.keyNames) keys_.emplace_back(name, 0);
  }
  // Over every row of the accessor's default text.
  explicit ListCursor(CSessionWrapper* session) : ListCursor(session, CString(A::kDefaultText)) {}

  // The values of the row it stands on (cleared at the end of the list).
  const A& row() const { return *this; }

  // To the first row: false when the list has none, and the cursor is at its end.
  bool MoveFirst() { return Read(texts_.first); }
  // To the next row: false when there is none; the cursor is at the end of the list then, and
  // stays there until MoveFirst.
  bool MoveNext() { return !atEnd_ && Read(texts_.after); }
  // The row it stands on, read again; the next one when that one has gone meanwhile. False
  // when none is left.
  bool ReadAgain() { return !atEnd_ && Read(texts_.from); }

 private:
  bool Read(const std::string& text) {
    bool found = false;
    try {
      found = this->RunAndReadFirst(text, keys_, static_cast<int>(keys_.size()));
      if (found) {
        for (size_t i = 0; i < keys_.size(); ++i) keys_[i].second = this->LeadingInteger(static_cast<int>(i));
      }
    } catch (...) {
      this->EndStatement();
      throw;
    }
    this->EndStatement();
    atEnd_ = !found;
    return found;
  }

  ListCursorTexts texts_;
  QEB::OLEDB::NamedIntegers keys_;  // of the row it stands on, by the names they are bound to
  bool atEnd_ = false;
};
