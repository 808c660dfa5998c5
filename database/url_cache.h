// The URL category cache: one USysTable15 row per host whose categories were asked of the
// category service (its URL type and the time of the write, encrypted), and one USysTable16
// link per category of a categorised host.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "database/url_host.h"
#include "database/url_types.h"
#include "platform/cstring.h"
#include "platform/ole_date.h"
#include "support/record_set.h"

class CCacheUrlAccessor : public CCryptoViewAccessor<CCacheUrlAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable15 WHERE Field1=?";
  static constexpr const char16_t* kStoredQuery = kDefaultText;

  QEB::OLEDB::I4Column Field1;
  QEB::OLEDB::StrColumn<1677> Field2;  // host, encrypted text
  QEB::OLEDB::StrColumn<52> Field3;    // time of the last write, encrypted date
  QEB::OLEDB::StrColumn<45> Field4;    // URL type, encrypted int
  COLUMN_MAP(Field1, Field2, Field3, Field4)

  void SetTime(DATE date) { SetEncryptedDouble(date, Field3); }
  void SetType(int32_t type) { SetEncryptedInt(type, Field4); }
  // INSERT of the record's Field2, Field3 and Field4 into USysTable15.
  void InsertValues();
  // UPDATE of the set columns among Field3 and Field4 of the rows of the record's host.
  void UpdateByUrl();
  // Links the cache rows of the record's host to every catalogue category whose encrypted
  // code is in `codeList` (MakeCategoryCodeList); codes the catalogue lacks are skipped.
  void InsertCategories(const CString& codeList);
};

// The cache row of exactly this host (cut to the stored length); its cipher text is bound.
SqlText MakeCacheUrlSql(const CString& host, CFieldCipher& cipher);

// The codes as the items of an SQL IN list: 'E(c1)', 'E(c2)'; "' '" for no code.
CString MakeCategoryCodeList(std::span<const int32_t> codes, CFieldCipher& cipher);

// The URL type of a service answer: none 5; -1 anywhere -1; else 0 anywhere 0; else -5
// anywhere -5; else 6.
int32_t UrlTypeFromCodes(std::span<const int32_t> codes);

// Writes the service's answer for a host into the cache in one transaction of the session:
// the row (new, or updated with its old links deleted), and for a categorised host its links.
// The host comes as the check encrypted it: E(CachedHost(host)), the first entry of its
// encrypted host list. A failure rolls the whole write back and passes the exception on.
// Nothing happens for an empty host.
void StoreUrlCategories(CSessionWrapper& session, CFieldCipher& cipher, const std::string& encryptedHost,
                        std::span<const int32_t> codes);
