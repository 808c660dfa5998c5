// The URL log of the Logs object: the filter service's batches of visits, and the reads,
// counts and clears of the statistics consumers.
#include <algorithm>
#include <vector>

#include "database/log_statements.h"
#include "filter/log_records.h"
#include "filter/logs.h"
#include "platform/com_error.h"

namespace {

using namespace QEB::OLEDB;

constexpr const char16_t* kUrlLogCryptoPrefix = u"Криптографическая ошибка при получении данных журнала ссылок: ";

constexpr const char16_t* kFullColumnsNewestFirst = CLogUrlAccessor::kDefaultText;
constexpr const char16_t* kShortColumnsNewestFirst = CShortLogUrlAccessor::kDefaultText;

// The Unix seconds of a local DATE; a DATE the URL log cannot hold fails the call.
int64_t LogTime(DATE date) {
  int64_t seconds = 0;
  const HRESULT hr = LogUrlTimeFromDate(date, &seconds);
  if (FAILED(hr)) throw _com_error(hr);
  return seconds;
}

// The category ids of one visit, in the order the database gives them.
std::vector<int32_t> CategoriesOf(IOLEDBRecordSet<CLogCatUrlAccessor>& categories, int32_t row) {
  std::vector<int32_t> ids;
  for (bool more = categories.Requery(row); more; more = categories.MoveNext() == S_OK) {
    ids.push_back(categories.Field3.value);
  }
  return ids;
}

INT Flag(int32_t stored) { return stored != 0 ? 1 : 0; }

}  // namespace

HRESULT CLogs::PutLogUrls(INT nItems, LOG_URL* pLog) {
  if (nItems > 0 && pLog == nullptr) return E_POINTER;
  return RunComMethod(
      eventLog_, {u"Ошибка при обращении к БД PutLogUrls: ", u"Криптографическая ошибка в PutLogUrls: "}, caller_.sid,
      [&] {
        // On the process's writer connection, announcing nothing: the checks read no log, so
        // what they keep stays valid. A batch that does not reach its commit rolls back.
        WriteLogs(DataChange::kNothing, [&](CSessionWrapper& session) {
          session.BeginTrans();
          OLEDBRecordTable<CLogUrlAccessor> log(&session);
          log.OpenQuery(nullptr);
          OLEDBRecordTable<CLogCatUrlAccessor> categories(&session);
          categories.OpenDefault();
          for (INT i = 0; i < nItems; ++i) {
            const LOG_URL& visit = pLog[i];
            if (visit.m_username == nullptr || visit.m_domain == nullptr || visit.m_page == nullptr ||
                visit.m_params == nullptr || visit.m_process == nullptr) {
              continue;
            }
            log.SetStatus(DBSTATUS_S_IGNORE);
            PutText(log.Field2, visit.m_username);
            PutText(log.Field3, visit.m_domain);
            PutText(log.Field4, visit.m_page);
            PutText(log.Field5, visit.m_params);
            PutText(log.Field6, visit.m_process);
            PutNumber(log.Field7, static_cast<uint8_t>(visit.m_allowAct));
            PutNumber(log.Field8, visit.m_traffic);
            PutNumber(log.Field9, LogTime(visit.m_datetime));
            PutNumber(log.Field10, 0);
            PutNumber(log.Field11, static_cast<uint8_t>(visit.m_search));
            PutNumber(log.Field12, static_cast<int32_t>(visit.m_scheme));
            log.Insert();
            const int count = std::min(visit.m_nCategories, kLogUrlCategorySlots);
            if (count <= 0) continue;
            OLEDBRecordSet<CLastIdentityAccessor> last(&session, u"SELECT MAX(Field1) FROM USysTable12");
            if (!last.MoveFirst() || last.id.value <= 0) continue;
            for (int c = 0; c < count; ++c) {
              categories.SetStatus(DBSTATUS_S_IGNORE);
              PutNumber(categories.Field2, last.id.value);
              PutNumber(categories.Field3, visit.m_categories[c]);
              categories.Insert();
            }
          }
          session.CommitTrans();
        });
        eventLog_.Report(EventLogEntry(u"Статистика по доменам успешно сохранена.", kEventSuccess, false, caller_.sid));
        return S_OK;
      });
}

HRESULT CLogs::ReadLogUrls(const MethodErrorPrefixes& prefixes, const LogQuery& sql, INT* pnItems, LOG_URL* pLog,
                           INT nCats, INT* pCat, bool packed) {
  if (const HRESULT hr = CheckOutArray(pnItems, pLog); FAILED(hr)) return hr;
  if (packed && nCats > 0 && pCat == nullptr) return E_POINTER;
  const int capacity = Capacity(pnItems);
  return Serialized(prefixes, [&] {
    std::vector<LOG_URL> reply;
    OutStrings strings;
    PackedCategories pack(packed ? nCats : 0);
    const CString text = sql();
    if (capacity > 0) {
      OLEDBRecordSet<CLogUrlAccessor> rows(&session_, text.GetString());
      OLEDBRecordSet<CLogCatUrlAccessor> categories(&session_, false);  // re-run per row
      for (bool more = rows.MoveFirst(); more && static_cast<int>(reply.size()) < capacity;
           more = rows.MoveNext() == S_OK) {
        LOG_URL visit{};
        visit.m_username = strings.Add(rows.Field2.value);
        visit.m_domain = strings.Add(rows.Field3.value);
        visit.m_page = strings.Add(rows.Field4.value);
        visit.m_params = strings.Add(rows.Field5.value);
        visit.m_process = strings.Add(rows.Field6.value);
        visit.m_allowAct = static_cast<signed char>(Flag(rows.Field7.value));
        visit.m_traffic = rows.Field8.value;
        visit.m_datetime = DateFromLogUrlTime(rows.Field9.value);
        visit.m_search = static_cast<signed char>(Flag(rows.Field11.value));
        visit.m_scheme = static_cast<SchemeUrl>(rows.Field12.value);
        const std::vector<int32_t> ids = CategoriesOf(categories, rows.Field1.value);
        if (packed) {
          visit.m_nCategories = pack.Add(static_cast<int>(reply.size()), ids);
        } else {
          visit.m_nCategories = static_cast<INT>(std::min<size_t>(ids.size(), kLogUrlCategorySlots));
          std::copy_n(ids.begin(), visit.m_nCategories, visit.m_categories);
        }
        reply.push_back(visit);
      }
    }
    std::copy(reply.begin(), reply.end(), pLog);
    std::copy(pack.values().begin(), pack.values().end(), pCat);
    strings.HandOver();
    *pnItems = static_cast<INT>(reply.size());
    return S_OK;
  });
}

HRESULT CLogs::ReadShortLogUrls(const MethodErrorPrefixes& prefixes, const LogQuery& sql, INT* pnItems,
                                _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) {
  if (const HRESULT hr = CheckOutArray(pnItems, pLog); FAILED(hr)) return hr;
  if (nCats > 0 && pCat == nullptr) return E_POINTER;
  const int capacity = Capacity(pnItems);
  return Serialized(prefixes, [&] {
    std::vector<_LOG_URL_SHORT> reply;
    OutStrings strings;
    PackedCategories pack(nCats);
    const CString text = sql();
    if (capacity > 0) {
      OLEDBRecordSet<CShortLogUrlAccessor> rows(&session_, text.GetString());
      OLEDBRecordSet<CLogCatUrlAccessor> categories(&session_, false);  // re-run per row
      for (bool more = rows.MoveFirst(); more && static_cast<int>(reply.size()) < capacity;
           more = rows.MoveNext() == S_OK) {
        _LOG_URL_SHORT visit{};
        visit.m_domain = strings.Add(rows.Field3.value);
        visit.m_page = strings.Add(rows.Field4.value);
        visit.m_params = strings.Add(rows.Field5.value);
        visit.m_allowAct = static_cast<signed char>(Flag(rows.Field7.value));
        visit.m_datetime = DateFromLogUrlTime(static_cast<int64_t>(rows.Field9.value));
        visit.m_search = static_cast<signed char>(Flag(rows.Field11.value));
        visit.m_nCategories = pack.Add(static_cast<int>(reply.size()), CategoriesOf(categories, rows.Field1.value));
        reply.push_back(visit);
      }
    }
    std::copy(reply.begin(), reply.end(), pLog);
    std::copy(pack.values().begin(), pack.values().end(), pCat);
    strings.HandOver();
    *pnItems = static_cast<INT>(reply.size());
    return S_OK;
  });
}

HRESULT CLogs::get_SizeLogUrls(INT* nItems) {
  return Count({u"Ошибка при обращении к БД get_SizeLogUrls: "}, nItems,
               [](CSessionWrapper& session) { return GetRecordCount(session, u"USysTable12"); });
}

HRESULT CLogs::get_SizeNotSendLogUrls(INT* nItems) {
  return Count({u"Ошибка при обращении к БД get_SizeNotSendLogUrls: "}, nItems, [](CSessionWrapper& session) {
    return CountRowsWhere(session, u"USysTable12", kNotSentLogUrlsCondition);
  });
}

HRESULT CLogs::GetLogUrls(INT* pnItems, LOG_URL* pLog) {
  return ReadLogUrls(
      {u"Ошибка при обращении к БД GetLogUrls: ", kUrlLogCryptoPrefix}, [] { return CString(kFullColumnsNewestFirst); },
      pnItems, pLog, 0, nullptr, false);
}

HRESULT CLogs::GetNotSendLogUrls(INT* pnItems, LOG_URL* pLog, INT nCats, INT* pCat) {
  return ReadLogUrls(
      {nullptr, kUrlLogCryptoPrefix}, [] { return CString(kNotSentLogUrlsSql); }, pnItems, pLog, nCats, pCat, true);
}

HRESULT CLogs::GetShortLogUrls(INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) {
  return ReadShortLogUrls(
      {u"Ошибка при обращении к БД GetShortLogUrls: ", kUrlLogCryptoPrefix},
      [] { return CString(kShortColumnsNewestFirst); }, pnItems, pLog, nCats, pCat);
}

HRESULT CLogs::GetNotSendShortLogUrls(INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats, INT* pCat) {
  return ReadShortLogUrls(
      {nullptr, kUrlLogCryptoPrefix}, [] { return CString(kNotSentShortLogUrlsSql); }, pnItems, pLog, nCats, pCat);
}

HRESULT CLogs::get_SizeLogUrlsByDate(DATE date1, DATE date2, INT* nItems) {
  if (nItems == nullptr) return E_POINTER;
  return Serialized({u"Ошибка при обращении к БД get_SizeLogUrlsByDate: "}, [&] {
    *nItems = CountLogUrlsByDate(session_, LogTime(date1), LogTime(date2));
    return S_OK;
  });
}

HRESULT CLogs::GetLogUrlsByDate(DATE date1, DATE date2, INT* pnItems, LOG_URL* pLog) {
  return ReadLogUrls(
      {u"Ошибка при обращении к БД при получении журнала ссылок за период: "},
      [&] { return SelectLogUrlsByDate(LogTime(date1), LogTime(date2)); }, pnItems, pLog, 0, nullptr, false);
}

HRESULT CLogs::GetShortLogUrlsByDate(DATE date1, DATE date2, INT* pnItems, _LOG_URL_SHORT* pLog, INT nCats,
                                     INT* pCats) {
  return ReadShortLogUrls(
      {u"Ошибка при обращении к БД GetShortLogUrlsByDate: "},
      [&] { return SelectShortLogUrlsByDate(LogTime(date1), LogTime(date2)); }, pnItems, pLog, nCats, pCats);
}

HRESULT CLogs::ClearLogUrls() {
  return Serialized({u"Ошибка при обращении к БД ClearLogUrls: "}, [&] {
        WriteLogs(DataChange::kNothing, [&](CSessionWrapper& session) {
      session.BeginTrans();
      OLEDBRecordTable<CLogUrlAccessor> log(&session);
      DeleteAllLogUrls(log);
      session.CommitTrans();
    });
    return S_OK;
  });
}

HRESULT CLogs::ClearLogUrlsBefore(DATE date, VARIANT_BOOL bRealDelete) {
  return ClearBefore({u"Ошибка при обращении к БД ClearLogUrlsBefore: "}, date, bRealDelete, true);
}

HRESULT CLogs::Count(const MethodErrorPrefixes& prefixes, INT* nItems, int32_t (*count)(CSessionWrapper&)) {
  if (nItems == nullptr) return E_POINTER;
  return Serialized(prefixes, [&] {
    *nItems = count(session_);
    return S_OK;
  });
}

HRESULT CLogs::ClearBefore(const MethodErrorPrefixes& prefixes, DATE date, VARIANT_BOOL bRealDelete, bool urls) {
  return Serialized(prefixes, [&] {
        WriteLogs(DataChange::kNothing, [&](CSessionWrapper& session) {
      const int64_t t = urls ? LogTime(date) : 0;
      session.BeginTrans();
      const bool remove = bRealDelete == VARIANT_TRUE;
      if (urls) {
        OLEDBRecordTable<CLogUrlAccessor> log(&session);
        if (remove) {
          DeleteLogUrlsBefore(log, t);
        } else {
          log.SetStatus(DBSTATUS_S_IGNORE);
          PutNumber(log.Field10, 1);
          MarkLogUrlsSentBefore(log, t);
        }
      } else {
        OLEDBRecordTable<CLogTermsAccessor> terms(&session);
        if (remove) {
          DeleteLogTermsBefore(terms, date);
        } else {
          terms.SetStatus(DBSTATUS_S_IGNORE);
          PutNumber(terms.Field8, 1);
          MarkLogTermsSentBefore(terms, date);
        }
      }
      session.CommitTrans();
    });
    return S_OK;
  });
}
