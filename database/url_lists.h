// The local black and white lists of the policies (USysTable17), the maintenance of the URL
// cache (USysTable15 with its links USysTable16), the cached types and categories of an
// address a user asked to unblock, the removal of handled unblock requests (USysTable24) and
// the per-user log texts.
//
// Text builders return a statement for the caller to open with the named accessor's record
// set. Statement runners run theirs through the given record set's Open with bind false, so
// that it runs on the caller's session and inside the caller's transaction. Nothing here
// catches: failures are ExceptionDB and ExceptionCrypto. Deleting rows that do not exist is
// no error.
#pragma once

#include <cstdint>
#include <span>

#include "database/statistics.h"
#include "database/url_cache.h"
#include "platform/cstring.h"
#include "support/field_cipher.h"
#include "support/record_set.h"

class PolicyListEntries;

// List types of USysTable17.Field3.
inline constexpr int32_t kBlackList = -1;
inline constexpr int32_t kWhiteList = 0;
// The URL type given to the cache helpers for every type.
inline constexpr int32_t kEveryUrlType = 11;
// Times of list entries (days) that differ by no more than this are one time.
inline constexpr double kListTimeEpsilon = 1e-9;

class CListUrlAccessor : public CCryptoViewAccessor<CListUrlAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17";
  static constexpr const char16_t* kStoredQuery =
      u"SELECT Field1,Field2,Field3,Field4,Field5,Field6 FROM USysTable17 WHERE Field1=?";

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::StrColumn<6593> Field2;  // address or pattern, encrypted text
  QEB::OLEDB::StrColumn<45> Field3;    // list type, encrypted int
  QEB::OLEDB::StrColumn<52> Field4;    // start of validity, encrypted date (0.0: no time window)
  QEB::OLEDB::StrColumn<52> Field5;    // end of validity, encrypted date
  QEB::OLEDB::I4Column Field6;         // policy id
  COLUMN_MAP(Field1, Field2, Field3, Field4, Field5, Field6)
};

// The URL types of a host's cache rows and of its list rows in a user's policy. The default
// text is only the statement's beginning: the set is always opened on SelectUrlTypesForUser.
class CCacheUrlForTypeAccessor : public CCryptoViewAccessor<CCacheUrlForTypeAccessor> {
 public:
  static constexpr const char16_t* kDefaultText =
      u"SELECT Field4 FROM USysTable15 WHERE Field2 IN (?URL) UNION SELECT Field3 FROM USysTable17 WHERE Field2 IN"
      u" (?URL) AND Field6 IN ";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::StrColumn<45> type;  // encrypted int
  COLUMN_MAP(type)
};

// Category ids of cache rows; opened on SelectUrlCategoriesOutsidePolicy.
class CUrlCategoryAccessor : public CCryptoViewAccessor<CUrlCategoryAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field2 FROM USysTable16";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column category;
  COLUMN_MAP(category)
};

// Cache rows of one URL type, or of every type (kEveryUrlType); read with CCacheUrlAccessor.
CString SelectCachedUrls(int32_t urlType, CFieldCipher& cipher);
// The URL types known for a host and its parent domains: of their cache rows, and of the
// list rows of the policy that applies to the user (the default policy for a user without a
// user row). Read with CCacheUrlForTypeAccessor.
CString SelectUrlTypesForUser(const CString& host, const CString& userSid, CFieldCipher& cipher);
// The categories of the cache rows of a host and its parent domains that the user's policy
// does not list. Read with CUrlCategoryAccessor.
CString SelectUrlCategoriesOutsidePolicy(const CString& userSid, const CString& host, CFieldCipher& cipher);
// The terms-log and URL-log rows of one user (the name as stored, cut the same way); read
// with CLogTermsAccessor and CLogUrlAccessor. The name is bound, never written into the text.
SqlText SelectUserLogTerms(const CString& userName);
SqlText SelectUserLogUrls(const CString& userName);
// The list rows of one type of a policy; read with CListUrlAccessor.
CString SelectPolicyUrlList(int32_t listType, int32_t policyId, CFieldCipher& cipher);

// The list rows that have a time window (a start or an end other than 0.0), over all
// policies, in row order; read with CListUrlAccessor. Found through the indexes of Field4 and
// Field5, so that the rows without a window are never read.
CString SelectTimedListUrls(CFieldCipher& cipher);

int32_t CountPolicyUrlList(CSessionWrapper& session, CFieldCipher& cipher, int32_t listType, int32_t policyId);
// The list rows with a time window, over all policies.
int32_t CountTimedListUrls(CSessionWrapper& session, CFieldCipher& cipher);

// Cache rows of one type, or of every type, in row order: those after row `afterId` up to
// row `lastId`, at most `limit` of them. Read with CCacheUrlAccessor.
CString SelectCachedUrlsPage(int32_t urlType, int32_t afterId, int32_t lastId, int32_t limit, CFieldCipher& cipher);

// Deletes the cache rows of one type, or all. Their links in USysTable16 stay.
void DeleteCachedUrls(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, int32_t urlType);
// Deletes the category links of the cache rows of one type, or of all.
void DeleteCachedUrlLinks(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, int32_t urlType);
// Deletes the cache rows of these ids with their category links.
void DeleteCachedUrlsById(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set, std::span<const int32_t> ids);
// Deletes the categorised cache rows that have no category link left.
void DeleteUncategorizedCachedUrls(OLEDBCryptoRecordTable<CCacheUrlAccessor>& set);

void DeletePolicyUrlList(OLEDBCryptoRecordTable<CListUrlAccessor>& set, int32_t listType, int32_t policyId);
// The entry of this one policy, in both its lists; the same address in another policy's
// list stays.
void DeletePolicyUrl(OLEDBCryptoRecordTable<CListUrlAccessor>& set, const CString& url, int32_t policyId);
// The entry of this one policy in one of its lists; the other list keeps it.
void DeletePolicyUrlOfType(OLEDBCryptoRecordTable<CListUrlAccessor>& set, const CString& url, int32_t listType,
                           int32_t policyId);
// The entry (in its stored form, ListEntryStoredForm) of this one policy in one of its lists,
// in every form a row may hold it in: the rows stored as it, and the rows an older writer
// stored in another form that reads as it (NormalizeListEntry), found in `entries` (the
// policy's entries as read in the caller's transaction, before it) and read again here, so
// that only rows of that list that read as the entry go. Inside the caller's transaction;
// costs a statement and the rows found, whatever the size of the list.
void DeletePolicyUrlInEveryForm(CSessionWrapper& session, CFieldCipher& cipher, const PolicyListEntries& entries,
                                const CString& entry, int32_t listType, int32_t policyId);
void DeleteAllPolicyUrls(OLEDBCryptoRecordTable<CListUrlAccessor>& set, int32_t policyId);
void DeleteListUrlById(OLEDBCryptoRecordTable<CListUrlAccessor>& set, int32_t id);
// Inserts the record's Field2 to Field6 as they stand (an empty cipher text gives '').
void InsertPolicyUrl(QEB::OLEDB::IOLEDBRecordSet<CListUrlAccessor>& set);
// Adds one row to a policy's list (kBlackList, kWhiteList): `entry` as it is given (the
// writers pass its stored form, ListEntryStoredForm), valid from `start` to `end` (both 0.0:
// no time window). `set` is open on the list table (OpenDefault); a run of rows on one set
// writes through one prepared statement. An empty entry, or one longer than the column
// holds, is refused with ExceptionDB E_INVALIDARG before anything is written.
void InsertListEntry(OLEDBCryptoRecordTable<CListUrlAccessor>& set, const CString& entry, int32_t listType,
                     int32_t policyId, DATE start = 0.0, DATE end = 0.0);

void DeleteUnblockRequest(QEB::OLEDB::IOLEDBRecordSet<CLastBlockedURLAccessor>& set, int32_t id);
