// Record sets: one query bound to one record buffer. An accessor class describes the query
// (its columns, COLUMN_MAP, its default text kDefaultText and its stored query kStoredQuery
// with one integer parameter) and is itself the buffer a fetched row is read into; the
// templates below add the statement and the operations.
//
//   class CGroupAccessor : public CCryptoViewAccessor<CGroupAccessor> {
//    public:
//     static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3 FROM USysTable3";
//     static constexpr const char16_t* kStoredQuery = u"SELECT ... WHERE Field1=?";
//     I4Column Field1;
//     ...
//     COLUMN_MAP(Field1, Field2, Field3)
//   };
//
// Reading: construct a read-only set (it opens at once), MoveFirst, then MoveNext while it
// gives S_OK. Writing: construct an updatable set, open it, SetStatus(DBSTATUS_S_IGNORE),
// set the columns to write, Insert or Update: only columns whose status is not
// DBSTATUS_S_IGNORE are written. The buffer's values are cleared before every fetch.
// Failures throw QEB::OLEDB::ExceptionDB. A record set belongs to one thread; its session and
// cipher outlive it.
//
// Plain outside text (a user name, a domain, a server address) never becomes part of a
// statement's text: it stands there as a named parameter (":NAME") and travels beside the
// text in an SqlText, bound whenever the statement runs.
#pragma once

#include <vector>

#include "platform/cstring.h"
#include "platform/format.h"
#include "support/columns.h"
#include "support/exceptions.h"
#include "support/field_cipher.h"
#include "support/rowset.h"
#include "support/session.h"

// A statement text and the plain texts bound to its named parameters.
struct SqlText {
  CString text;
  QEB::OLEDB::NamedTexts values;

  // Binds `value` to the parameter `name` (":NAME") of the text.
  SqlText& Bind(const char* name, const CString& value) {
    values.emplace_back(name, value);
    return *this;
  }
};

namespace QEB::OLEDB {

template <class A>
class CViewAccessor {
 public:
  CViewAccessor() : sql(A::kStoredQuery) {}

  // The one input parameter of every statement run for this accessor.
  int32_t param = 0;
  // The stored query, which Requery runs (a text with at most one "?"), and the plain texts
  // bound to its named parameters.
  CString sql;
  NamedTexts sqlTexts;
};

}  // namespace QEB::OLEDB

// Base of accessors whose columns hold plain values only.
template <class A>
class CKRDViewAccessor : public QEB::OLEDB::CViewAccessor<A> {
 public:
  virtual void SetStatus(QEB::OLEDB::DBSTATUS status) = 0;
  virtual HRESULT Open(const char16_t* text, bool bind) = 0;
  virtual bool MoveFirst() = 0;

 protected:
  ~CKRDViewAccessor() = default;
};

// Base of accessors with encrypted columns: holds the owner's cipher (not owned) and the
// setters that encrypt a value into a column and mark it as set.
template <class A>
class CCryptoAccessor {
 public:
  virtual void SetStatus(QEB::OLEDB::DBSTATUS status) = 0;
  virtual HRESULT Open(const char16_t* text, bool bind) = 0;

  // The whole text with its terminator; an empty text is stored as the empty value. A text
  // whose cipher text does not fit W (more than MaxEncryptedTextChars(W) characters) is
  // refused with ExceptionDB E_INVALIDARG: stored empty, it could never match again.
  template <size_t W>
  bool SetEncryptedText(const CString& text, QEB::OLEDB::StrColumn<W>& column) {
    return SetEncryptedText(text.GetString(), text.GetLength(), column);
  }
  // The first `length` characters and the one after them (the terminator, when `length` is
  // the text's length).
  template <size_t W>
  bool SetEncryptedText(const char16_t* text, int length, QEB::OLEDB::StrColumn<W>& column) {
    if (length <= 0) {
      column.value[0] = 0;
      column.status = QEB::OLEDB::DBSTATUS_S_OK;
      column.length = 0;
      return true;
    }
    column.value[0] = 0;
    const int n = cipher->Encrypt(text, column.value, static_cast<uint32_t>(length) * 2 + 2, W);
    if (n == 0) RefuseTooLong(length, W);
    column.status = QEB::OLEDB::DBSTATUS_S_OK;
    column.length = static_cast<QEB::OLEDB::DBLENGTH>(n);
    return true;
  }
  // A text longer than N characters is cut to its first N, never inside a surrogate pair.
  template <size_t N, size_t W>
  bool SetEncryptedTextLimited(const CString& text, QEB::OLEDB::StrColumn<W>& column) {
    if (text.GetLength() <= static_cast<int>(N)) return SetEncryptedText(text, column);
    const CString cut = text.LeftOnCharBoundary(static_cast<int>(N));
    return SetEncryptedText(cut, column);
  }

  // Fixed-size values, as the typed setters of the accessors store them.
  template <size_t W>
  void SetEncryptedInt(int32_t value, QEB::OLEDB::StrColumn<W>& column) {
    static_assert(W >= EncryptedWidth(sizeof value), "the column holds the cipher text of the value");
    MarkSet(cipher->EncryptInt(&value, column.value, W), column);
  }
  template <size_t W>
  void SetEncryptedShort(int16_t value, QEB::OLEDB::StrColumn<W>& column) {
    static_assert(W >= EncryptedWidth(sizeof value), "the column holds the cipher text of the value");
    MarkSet(cipher->EncryptShort(&value, column.value, W), column);
  }
  template <size_t W>
  void SetEncryptedDouble(double value, QEB::OLEDB::StrColumn<W>& column) {
    static_assert(W >= EncryptedWidth(sizeof value), "the column holds the cipher text of the value");
    MarkSet(cipher->EncryptDouble(&value, column.value, W), column);
  }
  template <size_t W>
  void SetEncryptedByte(uint8_t value, QEB::OLEDB::StrColumn<W>& column) {
    static_assert(W >= 45, "a 1-byte value is written with the capacity 45");
    MarkSet(cipher->EncryptByte(&value, column.value), column);
  }

  CFieldCipher* cipher = nullptr;

 protected:
  ~CCryptoAccessor() = default;

 private:
  [[noreturn]] static void RefuseTooLong(int length, size_t width) {
    ThrowWriteRefused(E_INVALIDARG, text::Format(u"an encrypted column of width %d holds texts of at most %d "
                                                 u"characters; this one has %d",
                                                 static_cast<int>(width), MaxEncryptedTextChars(width), length));
  }
  template <size_t W>
  static void MarkSet(int length, QEB::OLEDB::StrColumn<W>& column) {
    column.status = QEB::OLEDB::DBSTATUS_S_OK;
    column.length = static_cast<QEB::OLEDB::DBLENGTH>(length);
  }
};

template <class A>
class CCryptoViewAccessor : public CCryptoAccessor<A>, public QEB::OLEDB::CViewAccessor<A> {
 protected:
  ~CCryptoViewAccessor() = default;
};

namespace QEB::OLEDB {

// The operations of every record set over accessor A.
template <class A>
class IOLEDBRecordSet : public A {
 public:
  IOLEDBRecordSet(const IOLEDBRecordSet&) = delete;
  IOLEDBRecordSet& operator=(const IOLEDBRecordSet&) = delete;

  // Every column's status := status, every length := 0.
  void SetStatus(DBSTATUS status) {
    this->ForEachColumn([&](int, auto& c) {
      c.status = status;
      c.length = 0;
    });
  }

  // Closes, then runs the text (the default text when none). With `bind` false a statement
  // without rows (INSERT, UPDATE, DELETE) runs, and a SELECT binds nothing.
  HRESULT Open(const char16_t* text, bool bind) {
    Close();
    Run(text != nullptr ? CString(text) : CString(A::kDefaultText), bind);
    return S_OK;
  }
  void OpenQuery(const char16_t* text) { Run(text != nullptr ? CString(text) : CString(A::kDefaultText), true); }
  void OpenDefault() { Run(CString(A::kDefaultText), true); }
  // The same with a statement's plain texts bound.
  HRESULT Open(const SqlText& statement, bool bind) {
    Close();
    Run(statement.text, bind, &statement.values);
    return S_OK;
  }
  void OpenQuery(const SqlText& statement) { Run(statement.text, true, &statement.values); }

  // Runs the stored query with `value` as its parameter; true when there is a first row.
  bool Requery(int32_t value) {
    Close();
    this->param = value;
    Run(this->sql, true, &this->sqlTexts);
    return MoveFirst();
  }

  // Restarts at the first row and reads it into the record; false when there is none.
  bool MoveFirst() {
    ClearValues();
    if (!rowset_.First()) return false;
    Read();
    return true;
  }
  // S_OK when the next row was read, DB_S_ENDOFROWSET at the end, the engine's failure
  // when the row could not be read.
  HRESULT MoveNext() {
    ClearValues();
    if (!rowset_.Next()) return FAILED(rowset_.stepError()) ? rowset_.stepError() : DB_S_ENDOFROWSET;
    Read();
    return S_OK;
  }
  // S_OK, or the failure of the last MoveFirst or MoveNext.
  HRESULT StepError() const { return rowset_.stepError(); }

  // Inserts the set columns as a new row.
  void Insert() {
    rowset_.Insert(Marked(), [this](sqlite3_stmt* s, int index, int ordinal) { return Bind(s, index, ordinal); });
  }
  // Writes the set columns into the current row.
  void Update() {
    rowset_.Update(Marked(), [this](sqlite3_stmt* s, int index, int ordinal) { return Bind(s, index, ordinal); });
  }

  void Close() {
    ClearValues();
    rowset_.Close();
  }

  CSessionWrapper* session;

 protected:
  IOLEDBRecordSet(CSessionWrapper* session, bool updatable) : session(session), updatable_(updatable) {}
  ~IOLEDBRecordSet() = default;

  // Runs `utf8` (the stored query's parameter and texts bound, and `integers` by name), whose
  // first `leading` result columns come ahead of the record's, and reads its first row into
  // the record; false when it has none. The statement stays open until EndStatement or Close.
  bool RunAndReadFirst(const std::string& utf8, const NamedIntegers& integers, int leading) {
    Close();
    int columns = 0;
    this->ForEachColumn([&](int, auto&) { ++columns; });
    rowset_.RunUtf8(session, utf8, this->param, true, updatable_, columns, &this->sqlTexts, &integers, leading);
    // Not the derived cursor's own move of that name.
    return IOLEDBRecordSet::MoveFirst();
  }
  // Column `i` (from 0) of the current row, of those ahead of the record's.
  int64_t LeadingInteger(int i) const { return sqlite3_column_int64(rowset_.row(), i); }
  // Ends the statement; the record keeps the values of the row read last.
  void EndStatement() { rowset_.Close(); }

 private:
  void Run(const CString& text, bool bind, const NamedTexts* texts = nullptr) {
    int columns = 0;
    this->ForEachColumn([&](int, auto&) { ++columns; });
    rowset_.Run(session, text, this->param, bind, updatable_, columns, texts);
  }
  void ClearValues() {
    this->ForEachColumn([](int, auto& c) { ClearValue(c); });
  }
  void Read() {
    sqlite3_stmt* row = rowset_.row();
    const int offset = rowset_.columnOffset();
    this->ForEachColumn([&](int ordinal, auto& c) { FetchColumn(row, offset + ordinal - 1, c); });
  }
  std::vector<int> Marked() {
    std::vector<int> ordinals;
    this->ForEachColumn([&](int ordinal, auto& c) {
      if (c.status != DBSTATUS_S_IGNORE) ordinals.push_back(ordinal);
    });
    return ordinals;
  }
  int Bind(sqlite3_stmt* s, int index, int ordinal) {
    int rc = SQLITE_OK;
    this->ForEachColumn([&](int o, auto& c) {
      if (o == ordinal) rc = BindColumn(s, index, c);
    });
    return rc;
  }

  bool updatable_;
  Rowset rowset_;
};

// The read-only kind; its constructors open it.
template <class A>
class OLEDBRecordSet : public IOLEDBRecordSet<A> {
 public:
  // The text becomes the stored query and is opened (the default text when null).
  OLEDBRecordSet(CSessionWrapper* session, const char16_t* text) : IOLEDBRecordSet<A>(session, false) {
    if (text != nullptr) this->sql = text;
    this->OpenQuery(text);
  }
  // The same with the statement's plain texts, which the stored query keeps.
  OLEDBRecordSet(CSessionWrapper* session, const SqlText& statement) : IOLEDBRecordSet<A>(session, false) {
    this->sql = statement.text;
    this->sqlTexts = statement.values;
    this->OpenQuery(statement);
  }
  // Opens the default text.
  explicit OLEDBRecordSet(CSessionWrapper* session) : IOLEDBRecordSet<A>(session, false) { this->OpenDefault(); }
  // Opens the default text only when asked.
  OLEDBRecordSet(CSessionWrapper* session, bool open) : IOLEDBRecordSet<A>(session, false) {
    if (open) this->OpenDefault();
  }
};

// The updatable kind; not opened by its constructor. Changes are written at once, also in
// deferred mode.
template <class A>
class OLEDBRecordTable : public IOLEDBRecordSet<A> {
 public:
  explicit OLEDBRecordTable(CSessionWrapper* session, bool deferred = false) : IOLEDBRecordSet<A>(session, true) {
    (void)deferred;
  }
};

}  // namespace QEB::OLEDB

// The encrypting kinds hold the owner's cipher for the column setters.
template <class A>
class OLEDBCryptoRecordSet final : public QEB::OLEDB::OLEDBRecordSet<A> {
 public:
  OLEDBCryptoRecordSet(CSessionWrapper* session, const char16_t* text, CFieldCipher* cipher)
      : QEB::OLEDB::OLEDBRecordSet<A>(session, text) {
    this->cipher = cipher;
  }
  OLEDBCryptoRecordSet(CSessionWrapper* session, const SqlText& statement, CFieldCipher* cipher)
      : QEB::OLEDB::OLEDBRecordSet<A>(session, statement) {
    this->cipher = cipher;
  }
  OLEDBCryptoRecordSet(CSessionWrapper* session, CFieldCipher* cipher)
      : QEB::OLEDB::OLEDBRecordSet<A>(session) {
    this->cipher = cipher;
  }
  OLEDBCryptoRecordSet(CSessionWrapper* session, bool open, CFieldCipher* cipher)
      : QEB::OLEDB::OLEDBRecordSet<A>(session, open) {
    this->cipher = cipher;
  }
};

template <class A>
class OLEDBCryptoRecordTable final : public QEB::OLEDB::OLEDBRecordTable<A> {
 public:
  OLEDBCryptoRecordTable(CSessionWrapper* session, CFieldCipher* cipher, bool deferred = false)
      : QEB::OLEDB::OLEDBRecordTable<A>(session, deferred) {
    this->cipher = cipher;
  }
};
