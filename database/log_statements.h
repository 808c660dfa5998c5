// The statements of the statistics tables: counts, range selects and the clearing statements
// of the URL log and the terms log, the hourly traffic selects, and the unblock requests.
//
// Date bounds are written so that every count, list, mark and clear of a range compares the
// same value: Unix seconds in decimal for the URL log, DATEs with 17 significant digits (which
// a double reads back exactly) for the terms log and the traffic. User names are bound, cut
// as their writers cut them, so that a lookup finds what was stored.
//
// The runners take a record set of the table on the caller's session, so that they run inside
// the caller's transaction. Failures throw ExceptionDB or ExceptionCrypto; nothing is caught.
#pragma once

#include <cstdint>

#include "database/statistics.h"
#include "platform/hresult.h"
#include "platform/ole_date.h"
#include "support/record_set.h"

// The rows of "SELECT COUNT(*) AS LEN FROM " + table + " WHERE " + condition; the table and
// the condition are the callers' own texts, never outside input.
int32_t CountRowsWhere(CSessionWrapper& session, const CString& table, const CString& condition);

// URL-log times. A local DATE to Unix seconds: a year before 1900 gives 0; a year from 1900 to
// 1969, or a DATE that has no calendar fields, gives E_FAIL; a local time that the C library
// cannot convert gives E_INVALIDARG.
HRESULT LogUrlTimeFromDate(DATE date, int64_t* seconds);
// Unix seconds to a local DATE; 0 when they cannot be converted.
DATE DateFromLogUrlTime(int64_t seconds);

// The URL log, all twelve columns and the eight short ones.
inline constexpr const char16_t* kNotSentLogUrlsSql =
    u"SELECT Field1,Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12 FROM USysTable12"
    u" WHERE Field10=0";
inline constexpr const char16_t* kNotSentShortLogUrlsSql =
    u"SELECT Field1,Field3,Field4,Field5,Field7,Field9,Field11,Field12 FROM USysTable12 WHERE Field10=0";
inline constexpr const char16_t* kNotSentLogUrlsCondition = u"Field10=0";
inline constexpr const char16_t* kNotSentLogTermsCondition = u"Field8='0'";

// Rows with t1 <= Field9 <= t2 (none when t1 > t2), newest first for the selects.
int32_t CountLogUrlsByDate(CSessionWrapper& session, int64_t t1, int64_t t2);
CString SelectLogUrlsByDate(int64_t t1, int64_t t2);
CString SelectShortLogUrlsByDate(int64_t t1, int64_t t2);

// A visit's categories belong to it: every removal of URL-log rows removes their USysTable18
// rows with them, on the same session (the caller holds the transaction). Row ids are never
// given twice (AUTOINCREMENT), so no old category row can meet a new visit.
void DeleteAllLogUrls(QEB::OLEDB::IOLEDBRecordSet<CLogUrlAccessor>& set);
// Rows with Field9 < t.
void DeleteLogUrlsBefore(QEB::OLEDB::IOLEDBRecordSet<CLogUrlAccessor>& set, int64_t t);
// "UPDATE USysTable12 SET Field10=<the buffer's Field10> WHERE Field10=0 AND (Field9<t)";
// nothing is run when the buffer's Field10 is not set.
void MarkLogUrlsSentBefore(QEB::OLEDB::IOLEDBRecordSet<CLogUrlAccessor>& set, int64_t t);

// The terms log: rows with Field7 earlier than the date.
void DeleteLogTermsBefore(QEB::OLEDB::IOLEDBRecordSet<CLogTermsAccessor>& set, DATE date);
void MarkLogTermsSentBefore(QEB::OLEDB::IOLEDBRecordSet<CLogTermsAccessor>& set, DATE date);

// Hourly traffic with date1 <= hour <= date2, by hour.
int32_t CountTrafficByDate(CSessionWrapper& session, DATE date1, DATE date2);
CString SelectTrafficByDate(DATE date1, DATE date2);
int32_t CountTrafficUserByDate(CSessionWrapper& session, const CString& user, DATE date1, DATE date2);
SqlText SelectTrafficUserByDate(const CString& user, DATE date1, DATE date2);

// The stored requests for `address`: the rows whose Field2 is its cipher text (an empty
// address looks for the empty value). The caller cuts the address as it is stored.
int32_t CountUnblockRequests(const CString& address, CSessionWrapper& session, CFieldCipher& cipher);
// Inserts the record's Field2 and Field3 cipher texts as a new row.
void InsertUnblockRequest(OLEDBCryptoRecordTable<CLastBlockedURLAccessor>& set);
