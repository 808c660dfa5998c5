// IManager2::GetLastBlockedURL: the newest unblock request that a user sent through the
// filter service, answered with what blocked the address, and consumed.
//
// The request goes only with its answer: the lookups, the deletion and the commit come
// before anything is handed to the caller, so that a failure leaves the request for the next
// call.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "database/normal_address.h"
#include "database/url_host.h"
#include "database/url_lists.h"
#include "manager/face_method.h"

namespace {

constexpr const char16_t* kLastBlocked = u"Ошибка получения последнего заблокированного адреса: ";

// The URL types of a black-list verdict: blocked by the category service, or an exact or
// wildcard entry of the user's black list.
bool IsBlockedType(int32_t type) { return type == -1 || type == 12 || type == 18; }

}  // namespace

// The codes the user's policy gives `text`: the single -1 for a blocked address (whatever
// the capacity), else the categories of its cache rows that the policy does not list, at
// most `capacity` of them. False when there is none.
bool CManager::CategoriesOfBlockedUrl(const CString& text, const CString& user, INT capacity,
                                      std::vector<INT>& categories) {
  categories.clear();
  OLEDBCryptoRecordSet<CCacheUrlForTypeAccessor> types(&session_, SelectUrlTypesForUser(text, user, cipher_), &cipher_);
  if (!types.MoveFirst()) {
    if (FAILED(types.StepError())) throw QEB::OLEDB::ExceptionDB(types.StepError());
    return false;
  }
  if (IsBlockedType(cipher_.DecryptValue<int32_t>(types.type.value))) {
    categories.push_back(-1);
    return true;
  }
  OLEDBCryptoRecordSet<CUrlCategoryAccessor> outside(&session_, SelectUrlCategoriesOutsidePolicy(user, text, cipher_),
                                                     &cipher_);
  for (bool row = outside.MoveFirst(); row && static_cast<INT>(categories.size()) < capacity;
       row = outside.MoveNext() == S_OK) {
    categories.push_back(outside.category.value);
  }
  if (FAILED(outside.StepError())) throw QEB::OLEDB::ExceptionDB(outside.StepError());
  return !categories.empty();
}

HRESULT CManager::GetLastBlockedURL(BSTR* url, BSTR* usid, INT* nCats, INT* categories) {
  if (url == nullptr || usid == nullptr || nCats == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kLastBlocked, kLastBlocked, kLastBlocked}, OnFailure::kRollBack, [&]() -> HRESULT {
    // A request answered without codes needs no place; the blocked mark needs one.
    const INT capacity = std::max<INT>(*nCats, 0);
    if (capacity > 0 && categories == nullptr) return E_INVALIDARG;
    session_.BeginTrans();
    int32_t id = 0;
    CString address, user;
    {
      OLEDBCryptoRecordSet<CLastBlockedURLAccessor> requests(&session_, &cipher_);
      if (!requests.MoveFirst()) {
        if (FAILED(requests.StepError())) throw QEB::OLEDB::ExceptionDB(requests.StepError());
        session_.RollbackTrans();
        return DB_E_NOTFOUND;
      }
      id = requests.Field1.value;
      address = cipher_.DecryptStr(requests.Field2.value);
      user = cipher_.DecryptStr(requests.Field3.value);
    }
    // Looked up as the checks compare it: in normal form, an IPv4 host by its reverse name;
    // answered as asked.
    const NormalAddress normal = NormalizeAddress(address.str());
    std::vector<INT> codes;
    CString answer = GetUrlHost(address);
    if (!CategoriesOfBlockedUrl(CString(normal.Host()), user, capacity, codes)) {
      if (CategoriesOfBlockedUrl(normal.text, user, capacity, codes)) answer = address;
    }
    if (static_cast<INT>(codes.size()) > capacity) {
      session_.RollbackTrans();  // the request stays for a call with room for its mark
      return E_INVALIDARG;
    }
    CComBSTR answerText{std::u16string_view(answer)}, userText{std::u16string_view(user)};
    if (answerText.m_str == nullptr || userText.m_str == nullptr) {
      session_.RollbackTrans();
      return E_OUTOFMEMORY;
    }
    OLEDBCryptoRecordTable<CLastBlockedURLAccessor> handled(&session_, &cipher_);
    DeleteUnblockRequest(handled, id);
    session_.CommitTrans();
    for (size_t i = 0; i < codes.size(); ++i) categories[i] = codes[i];
    *nCats = static_cast<INT>(codes.size());
    *url = answerText.Detach();
    *usid = userText.Detach();
    return S_OK;
  });
}
