// The black and white lists of the current policy (the list face), and the list reader and
// writer the policy exchange shares. Every way in stores an entry in its one stored form
// (ListEntryStoredForm), the form the URL check looks up.
#include <cmath>
#include <cstdint>
#include <optional>

#include "database/list_entry.h"
#include "database/url_lists.h"
#include "database/write_checks.h"
#include "manager/face_method.h"
#include "support/security.h"

namespace {

constexpr const char16_t* kCountWhite = u"Ошибка получения длины белого списка: ";
constexpr const char16_t* kGetWhite = u"Ошибка получения белого списка: ";
constexpr const char16_t* kCountBlack = u"Ошибка получения длины чёрного списка: ";
constexpr const char16_t* kGetBlack = u"Ошибка получения чёрного списка: ";
constexpr const char16_t* kPutBlack = u"Ошибка записи чёрного списка: ";
constexpr const char16_t* kPutWhite = u"Ошибка записи белого списка: ";
constexpr const char16_t* kRemove = u"Ошибка удаления из списка: ";
constexpr const char16_t* kAddBlack = u"Ошибка добавления в чёрный список: ";
constexpr const char16_t* kAddWhite = u"Ошибка добавления в белый список: ";

// Told to the other processes of the product once a time-limited entry is stored: one that
// ends, and one whose window also has a start of its own.
constexpr const char16_t* kTimedEntryEvent = u"Global\\A69872A2-7C88-42b6-8206-50041D33BED1";
constexpr const char16_t* kTimedWindowEvent = u"Global\\49262C4B-4AFC-448b-BE69-8F219B5EF527";

// The stored form of a typed entry; none for an entry of white space only. A form that the
// URL check could never find is refused with E_INVALIDARG, so that it is never stored.
std::optional<CString> StoredOrRefused(const CString& typed) {
  ListEntry entry = ListEntryStoredForm(typed);
  if (const char16_t* why = ListEntryRefusal(entry.form)) ThrowWriteRefused(E_INVALIDARG, why);
  if (entry.form == ListEntryForm::kEmpty) return std::nullopt;
  return std::move(entry.text);
}

}  // namespace

void CManager::ReadPolicyUrlList(INT* count, LIST_URL* items, int32_t policyId, int32_t type) {
  if (*count < 1) {
    *count = 0;
    return;
  }
  OLEDBCryptoRecordSet<CListUrlAccessor> rows(&session_, SelectPolicyUrlList(type, policyId, cipher_).GetString(),
                                              &cipher_);
  bool more = rows.MoveFirst();
  FillCallerArray(
      count, items,
      [&](LIST_URL& item) {
        if (!more) {
          if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
          return false;
        }
        LIST_URL read{nullptr, cipher_.DecryptValue<double>(rows.Field4.value),
                      cipher_.DecryptValue<double>(rows.Field5.value)};
        read.m_url = NewText(ListEntryDisplayedForm(cipher_.DecryptStr(rows.Field2.value)));
        item = read;
        more = rows.MoveNext() == S_OK;
        return true;
      },
      [](LIST_URL& item) {
        SysFreeString(item.m_url);
        item.m_url = nullptr;
      });
}

void CManager::WritePolicyUrlList(INT count, const LIST_URL* items, int32_t policyId, int32_t type) {
  session_.BeginTrans();
  OLEDBCryptoRecordTable<CListUrlAccessor> rows(&session_, &cipher_);
  DeletePolicyUrlList(rows, type, policyId);
  rows.OpenDefault();
  for (INT i = 0; i < count; ++i) {
    const std::optional<CString> entry = StoredOrRefused(BstrText(items[i].m_url));
    if (entry.has_value()) InsertListEntry(rows, *entry, type, policyId, items[i].m_startTime, items[i].m_stopTime);
  }
  rows.Close();
  session_.CommitTrans();
}

HRESULT CManager::CountUrls(int32_t type, INT* nItems, const char16_t* prefix) {
  if (nItems == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({prefix, prefix, prefix}, OnFailure::kNothing, [&] {
    *nItems = CountPolicyUrlList(session_, cipher_, type, policy_.row.policyId);
    return S_OK;
  });
}

HRESULT CManager::GetUrls(int32_t type, INT* nItems, LIST_URL* url, const char16_t* prefix) {
  if (nItems == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({prefix, prefix, prefix}, OnFailure::kNothing, [&]() -> HRESULT {
    if (*nItems > 0 && url == nullptr) return E_POINTER;
    ReadPolicyUrlList(nItems, url, policy_.row.policyId, type);
    return S_OK;
  });
}

// The whole list goes in one transaction: a refused or failing entry leaves the old list.
HRESULT CManager::PutUrls(int32_t type, INT nItems, const LIST_URL* url, const char16_t* prefix) {
  return RunFaceMethod({prefix, prefix, prefix}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (FAILED(RequireStoredPolicy())) return E_FAIL;
    if (nItems > 0 && url == nullptr) return E_POINTER;
    WritePolicyUrlList(nItems, url, policy_.row.policyId, type);
    return S_OK;
  });
}

// The events go out only once the row is committed, so that a process they wake reads it.
HRESULT CManager::AddTimedUrl(int32_t type, BSTR url, DATE start, DATE stop, const char16_t* prefix) {
  return RunFaceMethod({prefix, prefix, prefix}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (FAILED(RequireStoredPolicy())) return E_FAIL;
    const std::optional<CString> entry = StoredOrRefused(BstrText(url));
    if (!entry.has_value()) return S_OK;
    session_.BeginTrans();
    {
      OLEDBCryptoRecordTable<CListUrlAccessor> rows(&session_, &cipher_);
      rows.OpenDefault();
      InsertListEntry(rows, *entry, type, policy_.row.policyId, start, stop);
    }
    session_.CommitTrans();
    if (std::fabs(stop) > kListTimeEpsilon) {
      SignalNamedEvent(kTimedEntryEvent);
      if (std::fabs(start - stop) > kListTimeEpsilon) SignalNamedEvent(kTimedWindowEvent);
    }
    return S_OK;
  });
}

std::shared_ptr<const PolicyListEntries> CManager::ReadListEntries(int32_t policyId) {
  // Read inside the write transaction, which no other commit can come into: the header is
  // its snapshot's.
  QEB::OLEDB::WalIndexHeader seen;
  const bool known = session_.session->ReadWalIndexHeader(&seen);
  std::shared_ptr<const PolicyListEntries> before = listEntriesPolicy_ == policyId ? listEntries_ : nullptr;
  listEntries_ = ListEntriesStore::ReadSince(policyId, before, known ? std::optional(seen) : std::nullopt, session_,
                                             cipher_);
  listEntriesPolicy_ = policyId;
  return listEntries_;
}

// Only the one list loses the entry, in every form an older writer may have stored it in;
// a text that could not be stored names no row. All of it in one transaction.
HRESULT CManager::RemoveUrl(int32_t type, BSTR url) {
  return RunFaceMethod({kRemove, kRemove, kRemove}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (FAILED(RequireStoredPolicy())) return E_FAIL;
    const ListEntry entry = ListEntryStoredForm(BstrText(url));
    if (entry.form != ListEntryForm::kStored) return S_OK;
    const int32_t policyId = policy_.row.policyId;
    session_.BeginTrans();
    const std::shared_ptr<const PolicyListEntries> entries = ReadListEntries(policyId);
    DeletePolicyUrlInEveryForm(session_, cipher_, *entries, entry.text, type, policyId);
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::GetCountWhiteURLs(INT* nItems) { return CountUrls(kWhiteList, nItems, kCountWhite); }
HRESULT CManager::GetWhiteURLs(INT* nItems, LIST_URL* url) { return GetUrls(kWhiteList, nItems, url, kGetWhite); }
HRESULT CManager::GetCountBlackURLs(INT* nItems) { return CountUrls(kBlackList, nItems, kCountBlack); }
HRESULT CManager::GetBlackURLs(INT* nItems, LIST_URL* url) { return GetUrls(kBlackList, nItems, url, kGetBlack); }
HRESULT CManager::PutBlackURLs(INT nItems, LIST_URL* url) { return PutUrls(kBlackList, nItems, url, kPutBlack); }
HRESULT CManager::PutWhiteURLs(INT nItems, LIST_URL* url) { return PutUrls(kWhiteList, nItems, url, kPutWhite); }
HRESULT CManager::AddBlackURL(BSTR url) { return AddBlackTimeURL(url, 0.0, 0.0); }
HRESULT CManager::AddWhiteURL(BSTR url) { return AddWhiteTimeURL(url, 0.0, 0.0); }
HRESULT CManager::RemoveBlackURL(BSTR url) { return RemoveUrl(kBlackList, url); }
HRESULT CManager::RemoveWhiteURL(BSTR url) { return RemoveUrl(kWhiteList, url); }
HRESULT CManager::AddBlackTimeURL(BSTR url, DATE start, DATE Stop) {
  return AddTimedUrl(kBlackList, url, start, Stop, kAddBlack);
}
HRESULT CManager::AddWhiteTimeURL(BSTR url, DATE start, DATE Stop) {
  return AddTimedUrl(kWhiteList, url, start, Stop, kAddWhite);
}
