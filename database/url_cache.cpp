/*
 * Writes the category service's answer for a host into the cache and builds the lookup that reads
 * it back. StoreUrlCategories leads: it derives the URL type from the codes, finds the host's row
 * by cipher text, updates or inserts it, and for a categorised host adds the links to the
 * catalogue. Hosts and codes are compared as cipher texts, so a lookup matches only where the same
 * value was encrypted to the same text.
 */
#include "database/url_cache.h"

#include <cstring>
#include <string>

#include "database/sql_values.h"
#include "support/exceptions.h"
#include "support/sql_helpers.h"

namespace {

CString Text(const char* cipherText) { return CString::FromUtf8(cipherText); }

constexpr const char16_t kCacheUrlSql[] = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable15 WHERE Field2=:URL";

SqlText CacheUrlSql(const CString& encryptedHost) { return SqlText{kCacheUrlSql, {}}.Bind(":URL", encryptedHost); }

// A cipher text made before, into the column as SetEncryptedText makes it.
template <size_t W>
void PutCipherText(const CString& cipherText, QEB::OLEDB::StrColumn<W>& column) {
  const std::string text = cipherText.ToUtf8();
  // Strictly less than W, which leaves room for the closing zero: a column of 1677 takes at most
  // 1676 bytes.
  const size_t n = text.size() < W ? text.size() : 0;  // one that does not fit leaves the column empty
  std::memcpy(column.value, text.data(), n);
  column.value[n] = 0;
  column.status = QEB::OLEDB::DBSTATUS_S_OK;
  column.length = static_cast<QEB::OLEDB::DBLENGTH>(n);
}

}  // namespace

// Field1 is left for the database to assign. The other three values are written whatever their
// status, so the caller must fill them first.
void CCacheUrlAccessor::InsertValues() {
  CString sql;
  sql.Format(u"INSERT INTO USysTable15 (Field2,Field3,Field4) VALUES('%s','%s','%s')", Field2.value, Field3.value,
             Field4.value);
  Open(sql.GetString(), false);
}

// The flag passes from one clause to the next, so the second can tell whether one came before it.
// Field2 must still hold the host's cipher text, and at least one column must be set for the SET
// list to have content.
void CCacheUrlAccessor::UpdateByUrl() {
  CString sql(u"UPDATE USysTable15 SET ");
  bool written = false;
  AppendSetClause(sql, Field3, u"Field3", written);
  AppendSetClause(sql, Field4, u"Field4", written);
  sql += u" WHERE Field2='" + Text(Field2.value) + u"'";
  Open(sql.GetString(), false);
}

void CCacheUrlAccessor::InsertCategories(const CString& codeList) {
  CString sql(
      u"INSERT INTO USysTable16(Field1, Field2) SELECT USysTable15.Field1, USysTable7.Field1 FROM USysTable7,"
      u" USysTable15 WHERE USysTable7.Field2 IN (?CUID) AND USysTable15.Field2 IN('?URL')");
  // The code list brings its own quotes, so its placeholder stands bare in the IN, while the
  // host's placeholder is quoted in the template.
  ReplacePlaceholder(sql, u"?CUID", codeList);
  ReplacePlaceholder(sql, u"?URL", Text(Field2.value));
  Open(sql.GetString(), false);
}

SqlText MakeCacheUrlSql(const CString& host, CFieldCipher& cipher) {
  return CacheUrlSql(EncryptedStrText(cipher, CachedHost(host)));
}

CString MakeCategoryCodeList(std::span<const int32_t> codes, CFieldCipher& cipher) {
  // An IN list needs an item to be valid in standard SQL, so no codes still give one quoted space.
  if (codes.empty()) return CString(u"' '");
  CString list;
  for (const int32_t code : codes) {
    if (!list.IsEmpty()) list += u", ";
    list += u"'" + EncryptedIntText(cipher, code) + u"'";
  }
  return list;
}

int32_t UrlTypeFromCodes(std::span<const int32_t> codes) {
  if (codes.empty()) return kUrlTypeNotFound;
  // Starts from the weakest result. Blocked returns at once because nothing outranks it, and
  // confidence yields to an allowed code already seen, so 0, -5 and -5, 0 both give 0.
  int32_t type = kUrlTypeCategorised;
  for (const int32_t code : codes) {
    if (code == kUrlTypeBlocked) return kUrlTypeBlocked;
    if (code == kUrlTypeAllowed) type = kUrlTypeAllowed;
    if (code == kUrlTypeConfidence && type != kUrlTypeAllowed) type = kUrlTypeConfidence;
  }
  return type;
}

void StoreUrlCategories(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedHost,
                        std::span<const int32_t> codes) {
  if (encryptedHost.empty()) return;  // E of the empty host is the empty text
  const int32_t type = UrlTypeFromCodes(codes);
  const CString codeList = type == kUrlTypeCategorised ? MakeCategoryCodeList(codes, cipher) : CString();
  session.BeginTrans();
  try {
    const CString stored = CString::FromUtf8(encryptedHost);
    const SqlText lookup = CacheUrlSql(stored);
    {
      OLEDBCryptoRecordTable<CCacheUrlAccessor> cache(&session, &cipher);
      cache.OpenQuery(lookup);
      const DATE now = CurrentLocalDate();
      if (cache.MoveFirst()) {
        // Only the statuses are reset here; the value of Field2 must stay, as the deletion and the
        // update below both take the host from it.
        cache.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
        // InsertCategories only adds links, so without this deletion the categories of the earlier
        // answer would remain beside the new ones.
        const SqlText unlink =
            SqlText{u"DELETE FROM USysTable16 WHERE Field1 IN(SELECT Field1 FROM USysTable15 WHERE Field2=:URL)", {}}
                .Bind(":URL", Text(cache.Field2.value));
        // On a record set of its own: opening this one would clear the host the update names.
        OLEDBCryptoRecordTable<CCacheUrlAccessor>(&session, &cipher).Open(unlink, false);
        cache.SetTime(now);
        cache.SetType(type);
        cache.UpdateByUrl();
      } else {
        cache.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
        PutCipherText(stored, cache.Field2);
        cache.SetTime(now);
        cache.SetType(type);
        cache.InsertValues();
      }
    }
    // The lookup runs again because the row may only just have been inserted. It fills Field2, by
    // which InsertCategories names the host.
    if (type == kUrlTypeCategorised) {
      OLEDBCryptoRecordTable<CCacheUrlAccessor> cache(&session, &cipher);
      cache.OpenQuery(lookup);
      if (cache.MoveFirst()) cache.InsertCategories(codeList);
    }
    session.CommitTrans();
  } catch (...) {
    // The record sets of the try block are already destroyed when control arrives here, so the
    // rollback does not run underneath them.
    session.RollbackTrans();
    throw;
  }
}
