/*
 * Builds and runs the SQL over the policy list rows, the cached URLs with their category links,
 * the per-user logs and the unblock requests. Encrypted columns are searched by encrypting the
 * wanted value and comparing cipher texts, which rests on one value giving one cipher text; ids
 * and policy numbers stand in the statements as plain decimals. The builders fill placeholders in
 * a fixed text, while the runners take the cipher from the record set they are given and open
 * their statement on it. Links are found through the cache rows they belong to, so when one type
 * is cleared its links have to go before its rows.
 */
#include "database/url_lists.h"

#include <string>
#include <vector>

#include "database/decision_query.h"
#include "database/list_entries.h"
#include "database/normal_address.h"
#include "database/policy_of_user.h"
#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

CString SelectCachedUrls(int32_t urlType, CFieldCipher& cipher) {
  if (urlType == kEveryUrlType) return CString(u"SELECT Field1,Field2,Field3,Field4 FROM USysTable15");
  CString sql(u"SELECT Field1,Field2,Field3,Field4 FROM USysTable15 WHERE Field4='?TYPEURL'");
  // The quotes are already in the statement, so the bare cipher text goes in.
  ReplacePlaceholder(sql, u"?TYPEURL", EncryptedIntText(cipher, urlType));
  return sql;
}

CString SelectUrlTypesForUser(const CString& host, const CString& userSid, CFieldCipher& cipher) {
  // The default text stops after "Field6 IN ", and WithPolicyOfUser supplies the rest from the
  // encrypted SID. The host list then has to reach both "?URL" places, the cache half and the list
  // half. It brings its own quotes around each entry, so the placeholder has none.
  CString sql = WithPolicyOfUser(CCacheUrlForTypeAccessor::kDefaultText, EncryptedStrText(cipher, userSid));
  ReplacePlaceholder(sql, u"?URL", MakeEncryptedDomainList(host, cipher));
  return sql;
}

CString SelectUrlCategoriesOutsidePolicy(const CString& userSid, const CString& host, CFieldCipher& cipher) {
  // The policy lookup completes the inner "Field1 IN ", and the ")" added after the call closes
  // the NOT IN subselect around it. DISTINCT is needed because a host and its parent may carry the
  // same category.
  CString sql = WithPolicyOfUser(u"SELECT DISTINCT USysTable16.Field2 FROM USysTable16,USysTable15 WHERE"
                                 u" USysTable16.Field1=USysTable15.Field1 AND USysTable15.Field2 IN (?URL) AND"
                                 u" USysTable16.Field2 NOT IN (SELECT Field2 FROM USysTable6 WHERE Field1 IN ",
                                 EncryptedStrText(cipher, userSid)) +
                u")";
  ReplacePlaceholder(sql, u"?URL", MakeEncryptedDomainList(host, cipher));
  return sql;
}

SqlText SelectUserLogTerms(const CString& userName) {
  return SqlText{u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9 FROM USysTable13 WHERE Field2"
                 u" IN (:NAME)",
                 {}}
      .Bind(":NAME", userName.Left(kMaxLogTermsUserChars));
}

SqlText SelectUserLogUrls(const CString& userName) {
  return SqlText{u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12 FROM"
                 u" USysTable12 WHERE Field2 IN (:NAME)",
                 {}}
      .Bind(":NAME", userName.Left(kMaxLogUrlUserChars));
}

CString SelectPolicyUrlList(int32_t listType, int32_t policyId, CFieldCipher& cipher) {
  CString sql(u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE (Field3='?TYPE' AND Field6=?POLICY)");
  ReplacePlaceholder(sql, u"?TYPE", EncryptedIntText(cipher, listType));
  // Field6 is a plain integer column, so its placeholder stands without quotes.
  ReplacePlaceholder(sql, u"?POLICY", IntToDecimalStr(policyId));
  return sql;
}

CString SelectTimedListUrls(CFieldCipher& cipher) {
  // Ranges on either side of the cipher text of 0.0, each of which an index serves; "<>",
  // or the ranges joined by OR, the engine answers by reading every row.
  CString sql(
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field1 IN (SELECT Field1 FROM"
      u" USysTable17 WHERE Field4<'?ZERO' UNION ALL SELECT Field1 FROM USysTable17 WHERE Field4>'?ZERO' UNION ALL"
      u" SELECT Field1 FROM USysTable17 WHERE Field5<'?ZERO' UNION ALL SELECT Field1 FROM USysTable17 WHERE"
      u" Field5>'?ZERO') ORDER BY Field1");
  // One cipher text fills all four places. The order of cipher texts says nothing about dates; "<"
  // and ">" together only mean "not 0.0". A row with start 45000.0 and end 45001.5 turns up in two
  // of the inner selects, but the outer IN still returns it once.
  ReplacePlaceholder(sql, u"?ZERO", EncryptedDoubleText(cipher, 0.0));
  return sql;
}

int32_t CountPolicyUrlList(CSessionWrapper& session, CFieldCipher& cipher, int32_t listType, int32_t policyId) {
  return GetRecordCount(session, u"USysTable17 WHERE Field3='" + EncryptedIntText(cipher, listType) + u"' AND Field6=" +
                                     IntToDecimalStr(policyId));
}

int32_t CountTimedListUrls(CSessionWrapper& session, CFieldCipher& cipher) {
  return GetRecordCount(session, u"USysTable17 WHERE Field4<>'" + EncryptedDoubleText(cipher, 0.0) + u"'");
}

namespace {

// Runs `everyType` for the URL type of every type, else `ofType` with its "?TYPEURL" put.
void RunForUrlType(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, const char16_t* everyType, const char16_t* ofType,
                   int32_t urlType) {
  // kEveryUrlType is a marker for the callers and not a type to search for, so it must be caught
  // before the value is encrypted into a condition.
  if (urlType == kEveryUrlType) {
    set.Open(everyType, false);
    return;
  }
  CString sql(ofType);
  ReplacePlaceholder(sql, u"?TYPEURL", EncryptedIntText(*set.cipher, urlType));
  set.Open(sql.GetString(), false);
}

}  // namespace

void DeleteCachedUrls(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, int32_t urlType) {
  RunForUrlType(set, u"DELETE FROM USysTable15", u"DELETE FROM USysTable15 WHERE  Field4='?TYPEURL'", urlType);
}

CString SelectCachedUrlsPage(int32_t urlType, int32_t afterId, int32_t lastId, int32_t limit, CFieldCipher& cipher) {
  CString sql;
  // Pages continue from a row id instead of an offset, so deleting the rows of one page does not
  // shift the next. With afterId 0, lastId 900 and limit 500 the lowest 500 matching ids come
  // first; the caller then passes the highest id it read as the new afterId.
  sql.Format(u"SELECT Field1,Field2,Field3,Field4 FROM USysTable15 WHERE Field1>%d AND Field1<=%d", afterId, lastId);
  if (urlType != kEveryUrlType) sql += u" AND Field4='" + EncryptedIntText(cipher, urlType) + u"'";
  sql += u" ORDER BY Field1 LIMIT " + IntToDecimalStr(limit);
  return sql;
}

void DeleteCachedUrlLinks(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, int32_t urlType) {
  // For a single type the links are found by reading USysTable15, so this must run before
  // DeleteCachedUrls for that type; afterwards the subselect is empty and the links remain.
  RunForUrlType(set, u"DELETE FROM USysTable16",
                u"DELETE FROM USysTable16 WHERE Field1 IN (SELECT Field1 FROM USysTable15 WHERE Field4='?TYPEURL')",
                urlType);
}

void DeleteCachedUrlsById(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, std::span<const int32_t> ids) {
  // In statements of a bounded length.
  constexpr size_t kIdsPerStatement = 500;
  // 1200 ids make three rounds of 500, 500 and 200. No ids make no round, so an empty IN list is
  // never sent.
  for (size_t first = 0; first < ids.size(); first += kIdsPerStatement) {
    CString list;
    for (size_t i = first; i < ids.size() && i < first + kIdsPerStatement; ++i) {
      if (!list.IsEmpty()) list += u',';
      list += IntToDecimalStr(ids[i]);
    }
    // Both statements name the ids themselves, so here neither depends on rows the other removes.
    set.Open((u"DELETE FROM USysTable16 WHERE Field1 IN (" + list + u")").GetString(), false);
    set.Open((u"DELETE FROM USysTable15 WHERE Field1 IN (" + list + u")").GetString(), false);
  }
}

void DeleteUncategorizedCachedUrls(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set) {
  // The type condition spares rows of other types, which may well have no links, such as a cached
  // row of type 0.
  CString sql(
      u"DELETE FROM USysTable15 WHERE Field1 NOT IN (SELECT Field1 FROM USysTable16) AND Field4='?TYPEURL'");
  ReplacePlaceholder(sql, u"?TYPEURL", EncryptedIntText(*set.cipher, kUrlTypeCategorised));
  set.Open(sql.GetString(), false);
}

void DeletePolicyUrlList(OLEDBCryptoRecordTable<CListUrlAccessor>& set, int32_t listType, int32_t policyId) {
  const CString sql = u"DELETE FROM USysTable17 WHERE Field3='" + EncryptedIntText(*set.cipher, listType) +
                      u"' AND Field6=" + IntToDecimalStr(policyId);
  set.Open(sql.GetString(), false);
}

void DeletePolicyUrl(OLEDBCryptoRecordTable<CListUrlAccessor>& set, const CString& url, int32_t policyId) {
  // The match is on the exact cipher text: a row stored as "example.com" is not found by
  // "EXAMPLE.com".
  const CString sql = u"DELETE FROM USysTable17 WHERE Field2='" + EncryptedStrText(*set.cipher, url) + u"' AND Field6=" +
                      IntToDecimalStr(policyId);
  set.Open(sql.GetString(), false);
}

void DeletePolicyUrlOfType(OLEDBCryptoRecordTable<CListUrlAccessor>& set, const CString& url, int32_t listType,
                           int32_t policyId) {
  const CString sql = u"DELETE FROM USysTable17 WHERE Field2='" + EncryptedStrText(*set.cipher, url) +
                      u"' AND Field3='" + EncryptedIntText(*set.cipher, listType) + u"' AND Field6=" +
                      IntToDecimalStr(policyId);
  set.Open(sql.GetString(), false);
}

void DeletePolicyUrlInEveryForm(CSessionWrapper& session, CFieldCipher& cipher, const PolicyListEntries& entries,
                                const CString& entry, int32_t listType, int32_t policyId) {
  OLEDBCryptoRecordTable<CListUrlAccessor> set(&session, &cipher);
  // Rows stored exactly as the entry go first, in one statement; the rest of the work concerns
  // only rows that hold it in another form.
  DeletePolicyUrlOfType(set, entry, listType, policyId);
  std::vector<int64_t> candidates;
  entries.ForEachInOtherForm(entry.str(), [&](const PolicyListEntries::OtherForm& row) { candidates.push_back(row.id); });
  // Repeated in the SELECT below because the candidate ids come from an earlier reading: a row
  // counts only if it belongs to this policy and this list now.
  const CString ofList = u" AND Field6=" + IntToDecimalStr(policyId) + u" AND Field3='" +
                         EncryptedIntText(cipher, listType) + u"'";
  // In statements of a bounded length.
  constexpr size_t kIdsPerStatement = 500;
  for (size_t first = 0; first < candidates.size(); first += kIdsPerStatement) {
    CString ids;
    for (size_t i = first; i < candidates.size() && i < first + kIdsPerStatement; ++i) {
      if (!ids.IsEmpty()) ids += u',';
      ids += CString::FromUtf8(std::to_string(candidates[i]));
    }
    CString gone;
    {
      // The reading set lives in its own block, so it is closed before the DELETE below changes
      // the table it reads.
      const CString sql = u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field1 IN (" + ids +
                          u")" + ofList;
      OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session, sql.GetString(), &cipher);
      for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) {
        std::u16string plain;
        // A row goes only if its text decrypts and its normal form equals the entry. One that
        // cannot be decrypted is left in place.
        if (!cipher.DecryptExactStr(rows.Field2.value, &plain) || !(NormalizeListEntry(plain).text == entry)) continue;
        if (!gone.IsEmpty()) gone += u',';
        gone += IntToDecimalStr(rows.Field1.value);
      }
      // The loop stops at the last row and on a failed step alike; this check tells them apart, so
      // that a broken read is not taken for a complete one.
      if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
    }
    if (!gone.IsEmpty()) set.Open((u"DELETE FROM USysTable17 WHERE Field1 IN (" + gone + u")").GetString(), false);
  }
}

void DeleteAllPolicyUrls(OLEDBCryptoRecordTable<CListUrlAccessor>& set, int32_t policyId) {
  RunWithId(set, u"DELETE FROM USysTable17 WHERE Field6=", nullptr, policyId);
}

void DeleteListUrlById(OLEDBCryptoRecordTable<CListUrlAccessor>& set, int32_t id) {
  RunWithId(set, u"DELETE FROM USysTable17 WHERE Field1=", nullptr, id);
}

void InsertPolicyUrl(QEB::OLEDB::IOLEDBRecordSet<CListUrlAccessor>& set) {
  CString sql;
  // Field1 is left out, so the engine numbers the new row. The column statuses are not looked at,
  // only the values.
  sql.Format(u"INSERT INTO USysTable17 (Field2,Field3,Field4,Field5,Field6) VALUES('%s','%s','%s','%s','%d')",
             set.Field2.value, set.Field3.value, set.Field4.value, set.Field5.value, set.Field6.value);
  set.Open(sql.GetString(), false);
}

void InsertListEntry(OLEDBCryptoRecordTable<CListUrlAccessor>& set, const CString& entry, int32_t listType,
                     int32_t policyId, DATE start, DATE end) {
  // An empty entry would list the empty address, which every address that begins with a
  // separator has as its host.
  if (entry.IsEmpty()) ThrowWriteRefused(E_INVALIDARG, u"USysTable17.Field2: a list entry cannot be empty");
  // The width is that of the encrypted text, so the entry itself must be shorter: 2462 characters
  // are the most that fit the 6593 of Field2. Both checks come before the record is touched.
  RequireTextFits(entry, set.Field2.kWidth, u"USysTable17.Field2");
  // Marks every column as not to be written, including what the previous row on this set left
  // behind. The setters below then fill Field2 to Field6, and Field1 stays with the engine.
  set.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  set.SetEncryptedText(entry, set.Field2);
  set.SetEncryptedInt(listType, set.Field3);
  set.SetEncryptedDouble(start, set.Field4);
  set.SetEncryptedDouble(end, set.Field5);
  SetIntColumn(set.Field6, policyId);
  set.Insert();
}

void DeleteUnblockRequest(QEB::OLEDB::IOLEDBRecordSet<CLastBlockedURLAccessor>& set, int32_t id) {
  RunWithId(set, u"DELETE FROM USysTable24 WHERE Field1=", nullptr, id);
}
