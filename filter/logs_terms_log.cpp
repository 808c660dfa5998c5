// The terms log of the Logs object: the filter service's batches of search terms, and the
// reads, counts and clears of the statistics consumers.
#include <algorithm>
#include <vector>

#include "database/log_statements.h"
#include "filter/log_records.h"
#include "filter/logs.h"

namespace {

using namespace QEB::OLEDB;

constexpr const char16_t* kTermsLogCryptoPrefix = u"Криптографическая ошибка при получении данных журнала терминов: ";

}  // namespace

HRESULT CLogs::PutLogTerms(INT nItems, _LOG_TERM* pLog) {
  if (nItems > 0 && pLog == nullptr) return E_POINTER;
  return RunComMethod(eventLog_,
                      {u"Ошибка при обращении к БД PutLogTerms: ", u"Криптографическая ошибка в PutLogTerms: "},
                      caller_.sid, [&] {
                        // As the URL log's batches: nothing the checks read.
                        WriteLogs(DataChange::kNothing, [&](CSessionWrapper& session) {
                          session.BeginTrans();
                          OLEDBRecordTable<CLogTermsAccessor> terms(&session);
                          terms.OpenQuery(nullptr);
                          for (INT i = 0; i < nItems; ++i) {
                            const _LOG_TERM& term = pLog[i];
                            if (term.m_username == nullptr || term.m_term == nullptr || term.m_page == nullptr) continue;
                            terms.SetStatus(DBSTATUS_S_IGNORE);
                            PutText(terms.Field2, term.m_username);
                            PutText(terms.Field3, term.m_term);
                            PutText(terms.Field9, term.m_page);
                            PutNumber(terms.Field4, term.m_nHitUrl);
                            PutNumber(terms.Field5, term.m_nHitParams);
                            PutNumber(terms.Field6, term.m_nHitBody);
                            PutNumber(terms.Field7, term.m_datetime);
                            terms.Insert();  // Field8 takes the column's default: not sent
                          }
                          session.CommitTrans();
                        });
                        eventLog_.Report(EventLogEntry(u"Статистика по терминам успешно сохранена.", kEventSuccess,
                                                       false, caller_.sid));
                        return S_OK;
                      });
}

HRESULT CLogs::ReadLogTerms(const MethodErrorPrefixes& prefixes, const char16_t* sql, bool notSent, INT* pnItems,
                            _LOG_TERM* pLog) {
  if (const HRESULT hr = CheckOutArray(pnItems, pLog); FAILED(hr)) return hr;
  const int capacity = Capacity(pnItems);
  return Serialized(prefixes, [&] {
    std::vector<_LOG_TERM> reply;
    OutStrings strings;
    if (capacity > 0) {
      OLEDBRecordSet<CLogTermsAccessor> rows(&session_, sql);
      for (bool more = rows.MoveFirst(); more && static_cast<int>(reply.size()) < capacity;
           more = rows.MoveNext() == S_OK) {
        _LOG_TERM term{};
        term.m_term = strings.Add(rows.Field3.value);
        // The full read names the user, the not-sent read the page.
        if (notSent) {
          term.m_page = strings.Add(rows.Field9.value);
        } else {
          term.m_username = strings.Add(rows.Field2.value);
        }
        term.m_nHitUrl = rows.Field4.value;
        term.m_nHitParams = rows.Field5.value;
        term.m_nHitBody = rows.Field6.value;
        term.m_datetime = rows.Field7.value;
        reply.push_back(term);
      }
    }
    std::copy(reply.begin(), reply.end(), pLog);
    strings.HandOver();
    *pnItems = static_cast<INT>(reply.size());
    return S_OK;
  });
}

HRESULT CLogs::GetLogTerms(INT* pnItems, _LOG_TERM* pLog) {
  return ReadLogTerms({u"Ошибка при обращении к БД GetLogTerms: ", kTermsLogCryptoPrefix},
                      CLogTermsAccessor::kDefaultText, false, pnItems, pLog);
}

HRESULT CLogs::GetNotSendLogTerms(INT* pnItems, _LOG_TERM* pLog) {
  return ReadLogTerms({nullptr, kTermsLogCryptoPrefix}, kNotSentLogTermsSql, true, pnItems, pLog);
}

HRESULT CLogs::get_SizeLogTerms(INT* nItems) {
  return Count({u"Ошибка при обращении к БД get_SizeLogTerms: "}, nItems,
               [](CSessionWrapper& session) { return GetRecordCount(session, u"USysTable13"); });
}

HRESULT CLogs::get_SizeNotSendLogTerms(INT* nItems) {
  return Count(
      {u"Ошибка при обращении к БД при подсчёте неотправленных терминов: "}, nItems,
      [](CSessionWrapper& session) { return CountRowsWhere(session, u"USysTable13", kNotSentLogTermsCondition); });
}

HRESULT CLogs::ClearLogTerms() {
  return Serialized({u"Ошибка при обращении к БД ClearLogTerms: "}, [&] {
        WriteLogs(DataChange::kNothing, [&](CSessionWrapper& session) {
      session.BeginTrans();
      OLEDBRecordTable<CLogTermsAccessor> terms(&session);
      terms.Open(u"DELETE FROM USysTable13", false);
      session.CommitTrans();
    });
    return S_OK;
  });
}

HRESULT CLogs::ClearLogTermsBefore(DATE date, VARIANT_BOOL bRealDelete) {
  return ClearBefore({u"Ошибка при обращении к БД ClearLogTermsBefore: "}, date, bRealDelete, false);
}
