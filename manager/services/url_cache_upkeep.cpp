// The upkeep of the URL category cache (USysTable15 with its links USysTable16) by URL type
// (11: every type) and age: clearing it, and asking the category service again.
//
// Neither compares with the current time: the caller gives the limit. Clearing takes a row
// dated before the limit in calendar order (LinearDays), every row of the type for a limit
// of exactly 0.0; the refresh takes a row dated before the limit as plain numbers, every
// row for a limit of 0.0 or below.
#include <string>
#include <vector>

#include "database/url_cache.h"
#include "database/url_lists.h"
#include "manager/face_method.h"

namespace {

constexpr const char16_t* kClearFailed = u"Ошибка очистки кэша ссылок: ";
constexpr const char16_t* kClearCrypto = u"Криптографическая ошибка очистки кэша ссылок: ";
constexpr const char16_t* kRefreshFailed = u"Ошибка обновления кэша ссылок: ";
constexpr const char16_t* kRefreshCrypto = u"Криптографическая ошибка обновления кэша ссылок: ";

// Rows read per statement by the refresh: no statement stays open while it waits for the
// category service.
constexpr int32_t kRefreshPageRows = 256;

// A cache row as the refresh takes it.
struct CachedHostRow {
  int32_t id;
  std::string encryptedHost;
  DATE time;
};

// The largest row id of the cache; 0 when it is empty.
int32_t LastCacheRowId(CSessionWrapper& session) {
  QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> last(&session, u"SELECT IFNULL(MAX(Field1),0) FROM USysTable15");
  if (!last.MoveFirst()) throw QEB::OLEDB::ExceptionDB(FAILED(last.StepError()) ? last.StepError() : E_FAIL);
  return last.id.value;
}

}  // namespace

HRESULT CManager::ClearCacheURL(DATE dateClear, INT typeURL) {
  return RunFaceMethod({kClearFailed, kClearCrypto, u""}, OnFailure::kRollBack, [&] {
    session_.BeginTrans();
    OLEDBCryptoRecordTable<CCacheUrlAccessor> cache(&session_, &cipher_);
    if (dateClear == 0.0) {
      DeleteCachedUrlLinks(cache, typeURL);
      DeleteCachedUrls(cache, typeURL);
    } else {
      const double limit = LinearDays(dateClear);
      std::vector<int32_t> older;
      {
        OLEDBCryptoRecordSet<CCacheUrlAccessor> rows(&session_, SelectCachedUrls(typeURL, cipher_).GetString(),
                                                     &cipher_);
        for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
          if (LinearDays(cipher_.DecryptValue<double>(rows.Field3.value)) < limit) older.push_back(rows.Field1.value);
        }
        if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
      }
      DeleteCachedUrlsById(cache, older);
    }
    session_.CommitTrans();
    return S_OK;
  });
}

// Each answer is written as the URL check writes its own, in a transaction of its own; a
// lookup that fails leaves its row as it was, and the next row is asked. No statement stays
// open while the category service is asked.
HRESULT CManager::ActualizeCacheURL(DATE dateClear, INT typeURL) {
  // It begins no transaction of its own to roll back: each answer's write rolls back itself.
  return RunFaceMethod({kRefreshFailed, kRefreshCrypto, u""}, OnFailure::kNothing, [&] {
    // As the filter objects do at their start: a process that has chosen no server yet
    // chooses one now, with the object's proxies; any other call passes the 30-call gate.
    SelectCategoryServer();
    // Rows the refresh itself writes anew come after this one and are not asked again.
    const int32_t lastId = LastCacheRowId(session_);
    int32_t afterId = 0;
    for (;;) {
      std::vector<CachedHostRow> page;
      {
        OLEDBCryptoRecordSet<CCacheUrlAccessor> rows(
            &session_, SelectCachedUrlsPage(typeURL, afterId, lastId, kRefreshPageRows, cipher_).GetString(),
            &cipher_);
        for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
          page.push_back({rows.Field1.value, rows.Field2.value, cipher_.DecryptValue<double>(rows.Field3.value)});
        }
        if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
      }
      if (page.empty()) return S_OK;
      afterId = page.back().id;
      for (const CachedHostRow& row : page) {
        if (dateClear > 0.0 && !(row.time < dateClear)) continue;
        const CString host = cipher_.DecryptStr(row.encryptedHost.c_str());
        CategoryCodes codes;
        if (services_.categoryClient.GetCategoriesForUrl(host, codes) != LookupOutcome::kAnswered) continue;
        StoreUrlCategories(session_, cipher_, row.encryptedHost, codes);
      }
    }
  });
}
