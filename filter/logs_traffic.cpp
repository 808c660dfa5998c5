// The hourly traffic of the Logs object: the filter service adds to or sets the volumes of
// an hour, in total and per user; the readers list a range merged into one entry per day.
//
// Volumes are unsigned 32-bit at the interface and are summed in 64 bits; a sum that 32 bits
// cannot hold stays at the largest value instead of wrapping.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "database/log_statements.h"
#include "filter/log_records.h"
#include "filter/logs.h"
#include "platform/com_error.h"
#include "platform/ole_date.h"
#include "support/oledb_ids.h"

namespace {

using namespace QEB::OLEDB;

constexpr int64_t kMaxVolume = std::numeric_limits<UINT>::max();

// A stored volume as the interface carries it.
int64_t Volume(int64_t stored) { return std::clamp<int64_t>(stored, 0, kMaxVolume); }
int64_t SaturatedSum(int64_t a, int64_t b) { return std::min(Volume(a) + Volume(b), kMaxVolume); }

// The hour of a moment: its date and hour, minutes, seconds and fractions dropped, in the
// calendar of the value itself (no time zone).
DATE HourOf(DATE moment) {
  DATE hour = 0;
  if (!HourOfDate(moment, &hour)) throw _com_error(E_INVALIDARG);
  return hour;
}

bool SameDay(DATE a, DATE b) {
  SYSTEMTIME x{}, y{};
  VariantTimeToSystemTime(a, &x);
  VariantTimeToSystemTime(b, &y);
  return x.wYear == y.wYear && x.wMonth == y.wMonth && x.wDay == y.wDay;
}

// One entry of a traffic list while it is merged.
struct TrafficDay {
  DATE first;  // the first stored hour of the day
  int64_t in;
  int64_t out;
};

// The rows come by hour, so the hours of one day follow each other.
void AddHour(std::vector<TrafficDay>& days, DATE hour, int64_t in, int64_t out) {
  if (!days.empty() && SameDay(days.back().first, hour)) {
    days.back().in = SaturatedSum(days.back().in, in);
    days.back().out = SaturatedSum(days.back().out, out);
  } else {
    days.push_back({hour, Volume(in), Volume(out)});
  }
}

[[noreturn]] void RowGone() {
  ReportEngineError(u"the traffic row was removed before its update", IID_IRowset);
  throw ExceptionDB(DB_E_NOTFOUND);
}

// The volumes of the row `id` := (in, out), or := its own plus (in, out) when `add`.
template <class A, typename Column>
void UpdateVolumes(CSessionWrapper& session, int32_t id, Column A::*inColumn, Column A::*outColumn, int64_t in,
                   int64_t out, bool add) {
  OLEDBRecordTable<A> row(&session);
  if (!row.Requery(id)) RowGone();
  const int64_t storedIn = (row.*inColumn).value, storedOut = (row.*outColumn).value;
  row.SetStatus(DBSTATUS_S_IGNORE);
  PutNumber(row.*inColumn, add ? SaturatedSum(storedIn, in) : in);
  PutNumber(row.*outColumn, add ? SaturatedSum(storedOut, out) : out);
  row.Update();
}

}  // namespace

HRESULT CLogs::WriteTraffic(const MethodErrorPrefixes& prefixes, const LOG_TRAFFIC& log, bool add) {
  return Serialized(prefixes, [&] {
    // The traffic check reads these rows: its kept sums go at once.
    WriteLogs(DataChange::kTraffic, [&](CSessionWrapper& session) {
      const DATE hour = HourOf(log.m_datetime);
      const int64_t in = log.m_volumeIN, out = log.m_volumeOUT;
      session.BeginTrans();
      {
        OLEDBRecordSet<CLogTrafficAccessor> existing(&session, SelectTrafficByDate(hour, hour).GetString());
        if (existing.MoveFirst()) {
          UpdateVolumes(session, existing.Field1.value, &CLogTrafficAccessor::Field3, &CLogTrafficAccessor::Field4, in,
                        out, add);
        } else {
          OLEDBRecordTable<CLogTrafficAccessor> row(&session);
          row.OpenDefault();
          row.SetStatus(DBSTATUS_S_IGNORE);
          PutNumber(row.Field2, hour);
          PutNumber(row.Field3, in);
          PutNumber(row.Field4, out);
          row.Insert();
        }
      }
      const CString user = BstrText(log.m_username);
      if (!user.IsEmpty()) {
        OLEDBRecordSet<CLogTrafficUserAccessor> existing(&session, SelectTrafficUserByDate(user, hour, hour));
        if (existing.MoveFirst()) {
          UpdateVolumes(session, existing.Field1.value, &CLogTrafficUserAccessor::Field4,
                        &CLogTrafficUserAccessor::Field5, in, out, add);
        } else {
          OLEDBRecordTable<CLogTrafficUserAccessor> row(&session);
          row.OpenDefault();
          row.SetStatus(DBSTATUS_S_IGNORE);
          row.SetUserName(user);
          PutNumber(row.Field3, hour);
          PutNumber(row.Field4, in);
          PutNumber(row.Field5, out);
          row.Insert();
        }
      }
      session.CommitTrans();
    });
    return S_OK;
  });
}

HRESULT CLogs::ReadTraffic(const MethodErrorPrefixes& prefixes, const CString* user, DATE date1, DATE date2,
                           INT* pnItems, LOG_TRAFFIC* pLog) {
  if (const HRESULT hr = CheckOutArray(pnItems, pLog); FAILED(hr)) return hr;
  const int capacity = Capacity(pnItems);
  return Serialized(prefixes, [&] {
    std::vector<TrafficDay> days;
    CString name;  // the stored form of the user's name, which every entry of the list shows
    if (capacity > 0 && user == nullptr) {
      OLEDBRecordSet<CLogTrafficAccessor> rows(&session_, SelectTrafficByDate(date1, date2).GetString());
      int read = 0;
      for (bool more = rows.MoveFirst(); more && read < capacity; more = rows.MoveNext() == S_OK, ++read) {
        AddHour(days, rows.Field2.value, rows.Field3.value, rows.Field4.value);
      }
    } else if (capacity > 0) {
      OLEDBRecordSet<CLogTrafficUserAccessor> rows(&session_, SelectTrafficUserByDate(*user, date1, date2));
      int read = 0;
      for (bool more = rows.MoveFirst(); more && read < capacity; more = rows.MoveNext() == S_OK, ++read) {
        if (read == 0) name = CString(rows.Field2.value);
        AddHour(days, rows.Field3.value, rows.Field4.value, rows.Field5.value);
      }
    }
    OutStrings strings;
    std::vector<LOG_TRAFFIC> reply;
    for (const TrafficDay& day : days) {
      LOG_TRAFFIC entry{};
      entry.m_username = user != nullptr ? strings.Add(name) : nullptr;
      entry.m_datetime = day.first;
      entry.m_volumeIN = static_cast<UINT>(day.in);
      entry.m_volumeOUT = static_cast<UINT>(day.out);
      reply.push_back(entry);
    }
    std::copy(reply.begin(), reply.end(), pLog);
    strings.HandOver();
    *pnItems = static_cast<INT>(reply.size());
    return S_OK;
  });
}

HRESULT CLogs::AddTraffic(LOG_TRAFFIC log) {
  return WriteTraffic({u"Ошибка при обращении к БД AddTraffic: ", u"Криптографическая ошибка в AddTraffic: "}, log,
                      true);
}

HRESULT CLogs::SetTraffic(LOG_TRAFFIC log) {
  return WriteTraffic({u"Ошибка при обращении к БД SetTraffic: ", u"Криптографическая ошибка в SetTraffic: "}, log,
                      false);
}

HRESULT CLogs::get_SizeTrafficByDate(DATE date1, DATE date2, INT* nItems) {
  if (nItems == nullptr) return E_POINTER;
  return Serialized(
      {u"Ошибка при обращении к БД get_SizeTrafficByDate: ", u"Криптографическая ошибка в get_SizeTrafficByDate: "},
      [&] {
        *nItems = CountTrafficByDate(session_, date1, date2);
        return S_OK;
      });
}

HRESULT CLogs::GetTrafficByDate(DATE date1, DATE date2, INT* pnItems, LOG_TRAFFIC* pLog) {
  return ReadTraffic(
      {u"Ошибка при обращении к БД GetTrafficByDate: ", u"Криптографическая ошибка в GetTrafficByDate: "}, nullptr,
      date1, date2, pnItems, pLog);
}

HRESULT CLogs::get_SizeTrafficUserByDate(BSTR user, DATE date1, DATE date2, INT* nItems) {
  if (nItems == nullptr) return E_POINTER;
  return Serialized({u"Ошибка при обращении к БД get_SizeTrafficUserByDate: ",
                     u"Криптографическая ошибка в get_SizeTrafficUserByDate: "},
                    [&] {
                      *nItems = CountTrafficUserByDate(session_, BstrText(user), date1, date2);
                      return S_OK;
                    });
}

HRESULT CLogs::GetTrafficUserByDate(BSTR user, DATE date1, DATE date2, INT* pnItems, LOG_TRAFFIC* pLog) {
  const CString name = BstrText(user);
  return ReadTraffic(
      {u"Ошибка при обращении к БД GetTrafficUserByDate: ", u"Криптографическая ошибка в GetTrafficUserByDate: "},
      &name, date1, date2, pnItems, pLog);
}
