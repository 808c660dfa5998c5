/*
 * Builds and runs the count, select, mark and clear statements of the URL log, the terms log, the
 * traffic tables and the unblock requests. Bounds are turned into text by Decimal or DateBound and
 * put in place of placeholders, while user names are bound as parameters. The count and the
 * selects of a range use the same inclusive condition, so they agree as long as no rows change in
 * between. Marking and clearing by date take rows strictly before a bound instead.
 */
#include "database/log_statements.h"

#include <string>

#include "database/sql_values.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

CString Decimal(int64_t value) { return CString::FromUtf8(std::to_string(value)); }

// 17 significant digits: the text reads back as the very double it was made from.
CString DateBound(DATE date) { return DoubleToStr(date, 17); }

// One count read through a statement with bound texts.
class CCountAccessor : public CKRDViewAccessor<CCountAccessor> {
 public:
  // Both texts stay empty because the statement comes from the caller, as in
  // CountTrafficUserByDate.
  static constexpr const char16_t* kDefaultText = u"";
  static constexpr const char16_t* kStoredQuery = u"";

  QEB::OLEDB::I4Column count;
  COLUMN_MAP(count)
};

CString TrafficUserCondition(DATE date1, DATE date2) {
  // Only the dates, numbers formatted here, go into the text; the name stays a parameter for the
  // caller to bind, so a quote as in O'Brien needs no escaping.
  CString condition(u"Field2=:NAME AND (Field3>='?DATE1') AND (Field3<='?DATE2')");
  FillPlaceholders(condition, {{u"?DATE1", DateBound(date1)}, {u"?DATE2", DateBound(date2)}});
  return condition;
}

// The update that sets the sent flag from the record's buffer, on the rows `where` selects
// with "?DATE" := `bound`; nothing runs when the buffer's flag is not set.
template <class Set>
void MarkSentBefore(Set& set, const char16_t* update, const QEB::OLEDB::I4Column& flag, const char16_t* name,
                    const char16_t* where, const CString& bound) {
  CString sql(update);
  bool written = false;
  AppendSetClause(sql, flag, name, written);
  // Without a set flag the SET list would be empty and the statement not valid.
  if (!written) return;
  CString condition(where);
  ReplacePlaceholder(condition, u"?DATE", bound);
  sql += condition;
  set.Open(sql.GetString(), false);
}

}  // namespace

int32_t CountRowsWhere(CSessionWrapper& session, const CString& table, const CString& condition) {
  return GetRecordCount(session, table + u" WHERE " + condition);
}

HRESULT LogUrlTimeFromDate(DATE date, int64_t* seconds) {
  SYSTEMTIME st{};
  if (VariantTimeToSystemTime(date, &st) != TRUE) return E_FAIL;
  // DATE 0.0 is 30 December 1899, so a zero date gives 0 seconds instead of an error.
  if (st.wYear < 1900) {
    *seconds = 0;
    return S_OK;
  }
  // These years lie before the Unix epoch; `*seconds` is left as it was.
  if (st.wYear < 1970) return E_FAIL;
  return UnixTimeFromDate(date, seconds) ? S_OK : E_INVALIDARG;
}

DATE DateFromLogUrlTime(int64_t seconds) {
  // A failure gives 0.0, which LogUrlTimeFromDate turns into 0 seconds, so the original value
  // cannot be recovered from it.
  DATE date = 0;
  return DateFromUnixTime(seconds, &date) ? date : 0.0;
}

namespace {

CString LogUrlRange(int64_t t1, int64_t t2) {
  // Both ends belong to the range: with t1 = t2 = 100 the rows of second 100 are found.
  CString condition(u"(Field9>='?DATE1') AND (Field9<='?DATE2')");
  FillPlaceholders(condition, {{u"?DATE1", Decimal(t1)}, {u"?DATE2", Decimal(t2)}});
  return condition;
}

}  // namespace

int32_t CountLogUrlsByDate(CSessionWrapper& session, int64_t t1, int64_t t2) {
  return CountRowsWhere(session, u"USysTable12", LogUrlRange(t1, t2));
}

CString SelectLogUrlsByDate(int64_t t1, int64_t t2) {
  return u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12 FROM"
         u" USysTable12 WHERE " +
         LogUrlRange(t1, t2) + u" ORDER BY Field9 DESC";
}

CString SelectShortLogUrlsByDate(int64_t t1, int64_t t2) {
  return u"SELECT Field1,Field3,Field4,Field5,Field7,Field9,Field11,Field12 FROM USysTable12 WHERE " +
         LogUrlRange(t1, t2) + u" ORDER BY Field9 DESC";
}

void DeleteAllLogUrls(QEB::OLEDB::IOLEDBRecordSet<CLogUrlAccessor>& set) {
  set.Open(u"DELETE FROM USysTable18", false);
  set.Open(u"DELETE FROM USysTable12", false);
}

void DeleteLogUrlsBefore(QEB::OLEDB::IOLEDBRecordSet<CLogUrlAccessor>& set, int64_t t) {
  CString categories(u"DELETE FROM USysTable18 WHERE Field2 IN (SELECT Field1 FROM USysTable12 WHERE (Field9<?DATE))");
  CString visits(u"DELETE FROM USysTable12 WHERE (Field9<?DATE)");
  ReplacePlaceholder(categories, u"?DATE", Decimal(t));
  ReplacePlaceholder(visits, u"?DATE", Decimal(t));
  // Categories go first: their subselect finds the visits through USysTable12, and once those were
  // deleted it would match nothing and the category rows would stay. With t = 100 a visit at 99
  // goes and one at 100 stays.
  set.Open(categories.GetString(), false);
  set.Open(visits.GetString(), false);
}

void MarkLogUrlsSentBefore(QEB::OLEDB::IOLEDBRecordSet<CLogUrlAccessor>& set, int64_t t) {
  // Field10=0 limits the update to visits not yet sent; DeleteLogUrlsBefore with the same t takes
  // sent and unsent alike.
  MarkSentBefore(set, u"UPDATE USysTable12 SET ", set.Field10, u"Field10", u" WHERE Field10=0 AND (Field9<?DATE)",
                 Decimal(t));
}

void DeleteLogTermsBefore(QEB::OLEDB::IOLEDBRecordSet<CLogTermsAccessor>& set, DATE date) {
  // An entry made exactly at `date` is kept.
  CString sql(u"DELETE FROM USysTable13 WHERE (Field7<'?DATE')");
  ReplacePlaceholder(sql, u"?DATE", DateBound(date));
  set.Open(sql.GetString(), false);
}

void MarkLogTermsSentBefore(QEB::OLEDB::IOLEDBRecordSet<CLogTermsAccessor>& set, DATE date) {
  MarkSentBefore(set, u"UPDATE USysTable13 SET ", set.Field8, u"Field8", u" WHERE Field8='0' AND (Field7<?DATE)",
                 DateBound(date));
}

int32_t CountTrafficByDate(CSessionWrapper& session, DATE date1, DATE date2) {
  CString condition(u"(Field2>='?DATE1') AND (Field2<='?DATE2')");
  FillPlaceholders(condition, {{u"?DATE1", DateBound(date1)}, {u"?DATE2", DateBound(date2)}});
  return CountRowsWhere(session, u"USysTable26", condition);
}

CString SelectTrafficByDate(DATE date1, DATE date2) {
  CString sql(
      u"SELECT Field1,Field2,Field3,Field4 FROM USysTable26 WHERE (Field2>='?DATE1') AND (Field2<='?DATE2') ORDER BY"
      u" Field2");
  FillPlaceholders(sql, {{u"?DATE1", DateBound(date1)}, {u"?DATE2", DateBound(date2)}});
  return sql;
}

int32_t CountTrafficUserByDate(CSessionWrapper& session, const CString& user, DATE date1, DATE date2) {
  const SqlText statement =
      SqlText{u"SELECT COUNT(*) AS LEN FROM USysTable27 WHERE " + TrafficUserCondition(date1, date2), {}}.Bind(
          ":NAME", user.Left(kMaxTrafficUserChars));
  QEB::OLEDB::OLEDBRecordSet<CCountAccessor> counter(&session, statement);
  return counter.MoveFirst() ? counter.count.value : 0;
}

SqlText SelectTrafficUserByDate(const CString& user, DATE date1, DATE date2) {
  // The text alone still holds :NAME, so the caller has to run the SqlText with its binding.
  return SqlText{u"SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable27 WHERE " +
                     TrafficUserCondition(date1, date2) + u" ORDER BY Field3",
                 {}}
      .Bind(":NAME", user.Left(kMaxTrafficUserChars));
}

int32_t CountUnblockRequests(const CString& address, CSessionWrapper& session, CFieldCipher& cipher) {
  CString sql(u"SELECT COUNT(*) FROM USysTable24 WHERE Field2='?URL'");
  // The address is compared as cipher text, which finds a stored row only if equal addresses
  // encrypt equally.
  ReplacePlaceholder(sql, u"?URL", EncryptedStrText(cipher, address));
  CDynamicRecordSet counter(&session, sql);
  return counter.MoveFirst() == S_OK ? counter.GetInt(1) : 0;
}

void InsertUnblockRequest(OLEDBCryptoRecordTable<CLastBlockedURLAccessor>& set) {
  CString sql;
  // Both buffers must hold cipher text before the call; a Field2 encrypted in another way would be
  // missed by CountUnblockRequests.
  sql.Format(u"INSERT INTO USysTable24 (Field2,Field3) VALUES('%s','%s')", set.Field2.value, set.Field3.value);
  set.Open(sql.GetString(), false);
}
