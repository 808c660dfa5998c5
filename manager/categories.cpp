// The category kind of the Manager: the catalogue of categories with their names in the
// settings language, all of them or those of a policy, the standard categories, and the
// search terms of each category.
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>

#include "database/groups_users.h"
#include "database/sql_values.h"
#include "manager/face_method.h"
#include "support/sql_helpers.h"

namespace {

constexpr const char16_t* kEnumerateCategories = u"Ошибка инициализации перечисления категорий: ";
constexpr const char16_t* kNextCategory = u"Ошибка при перечислении категорий: ";
constexpr const char16_t* kResetCategories = u"Ошибка при переинициализации перечисления категорий: ";
constexpr const char16_t* kStandardCategories = u"Ошибка при получении стандартных категорий";
constexpr const char16_t* kCountTerms = u"Ошибка при получении количества терминов: ";
constexpr const char16_t* kGetTerms = u"Ошибка при получении списка терминов: ";
constexpr const char16_t* kPutTermsDatabase = u"Ошибка БД при записи списка терминов в группе: ";
constexpr const char16_t* kPutTermsCrypto = u"Криптографическая ошибка при записи списка терминов в группе: ";
constexpr const char16_t* kPutTermsCom = u"Ошибка COM при записи списка терминов в группе: ";

// The category number of each _StandartCategories value, in the order of the values.
constexpr int32_t kStandardCategoryNumbers[] = {101, 102, 103, 104, 201, 202, 113, 110, 105, 106,
                                                107, 108, 109, 111, 112, 3,   114, 74,  76,  79,
                                                48,  50,  54,  57,  51,  92,  90,  145, 99};
static_assert(std::size(kStandardCategoryNumbers) == Harmful + 1);

// The category number of a _StandartCategories value; 1 for a value the enumeration lacks.
int32_t StandardCategoryNumber(_StandartCategories value) {
  return value >= 0 && static_cast<size_t>(value) < std::size(kStandardCategoryNumbers)
             ? kStandardCategoryNumbers[value]
             : 1;
}

}  // namespace

void CManager::LoadCurrentCategory() {
  auto& row = category_.cursor.row();
  category_.categoryId = row.id.value;
  category_.number = cipher_.DecryptValue<int32_t>(row.code.value);
  category_.name = cipher_.DecryptStr(row.name.value);
}

std::unique_ptr<ListCursor<CCategoryStringAccessor>> CManager::CategoriesSet(std::optional<int32_t> policyId) {
  if (!policyId.has_value()) return std::make_unique<ListCursor<CCategoryStringAccessor>>(&session_);
  return std::make_unique<ListCursor<CCategoryStringAccessor>>(&session_, CCategoryStringAccessor::kStoredQuery,
                                                                *policyId);
}

HRESULT CManager::OpenCategories(std::optional<int32_t> policyId, IEnumCategories** out) {
  category_.policyFilter = policyId.value_or(0);
  return EnumerateItems(category_.cursor, [&] { return CategoriesSet(policyId); },
                        static_cast<IEnumCategories*>(this), out);
}

HRESULT CManager::ManagerEnumerateCategories(IEnumCategories** ppEnumCategories) {
  return RunFaceMethod({kEnumerateCategories, kEnumerateCategories, kEnumerateCategories}, OnFailure::kNothing,
                       [&] { return OpenCategories(std::nullopt, ppEnumCategories); });
}

HRESULT CManager::PolicyEnumerateCategories(IEnumCategories** out) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return OpenCategories(policy_.row.policyId, out); });
}

// The category enumerator alone closes its cursor at the end of the list, so that a further
// Next fails until Reset opens it again.
HRESULT CManager::CategoriesNext(ICategory** out) {
  return RunFaceMethod({kNextCategory, kNextCategory, kNextCategory}, OnFailure::kNothing, [&] {
    return NextItem(
        category_.cursor, static_cast<ICategory*>(this), out, [this](auto&) { LoadCurrentCategory(); },
        [this] {
          category_.categoryId = 0;
          category_.number = 0;
          category_.cursor.Close();
        });
  });
}

HRESULT CManager::CategoriesReset() {
  return RunFaceMethod({kResetCategories, nullptr, kResetCategories}, OnFailure::kNothing, [&] {
    // The filter 0 stands for every category.
    return ResetItems(category_.cursor, [this] {
      return CategoriesSet(category_.policyFilter != 0 ? std::optional<int32_t>(category_.policyFilter) : std::nullopt);
    });
  });
}

HRESULT CManager::CategoriesSkip(ULONG celt) {
  return RunFaceMethod({}, OnFailure::kNothing, [&] { return SkipItems(category_.cursor, celt); });
}

// The first listed category of the value's number becomes current, and the enumeration goes
// on after it. A number that no category has leaves the face at id 0 with the cursor closed.
HRESULT CManager::GetStandartCategories(_StandartCategories cats, ICategory** ppElement) {
  if (!LoggedIn()) return kNotLoggedIn;
  const int32_t number = StandardCategoryNumber(cats);
  return RunFaceMethod({nullptr, nullptr, kStandardCategories}, OnFailure::kNothing, [&]() -> HRESULT {
    IEnumCategories* categories = nullptr;
    HRESULT hr = ManagerEnumerateCategories(&categories);
    if (FAILED(hr)) return hr;
    for (;;) {
      ICategory* item = nullptr;
      hr = categories->Next(&item);
      if (FAILED(hr)) break;
      if (item == nullptr) break;
      item->Release();
      if (category_.number == number) break;
    }
    categories->Release();
    if (FAILED(hr)) return hr;
    return HandOut<ICategory>(this, ppElement);
  });
}

HRESULT CManager::CategoryGetId(LONG* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  if (out == nullptr) return E_POINTER;
  *out = category_.categoryId;
  return S_OK;
}

HRESULT CManager::CategoryGetName(BSTR* out) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(category_.name, out);
}

HRESULT CManager::get_GUID(BSTR* pVal) {
  if (!LoggedIn()) return kNotLoggedIn;
  return CopyText(IntToDecimalStr(category_.number), pVal);
}

HRESULT CManager::GetCountTerms(INT* nTerms) {
  if (nTerms == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kCountTerms, nullptr, kCountTerms}, OnFailure::kNothing, [&] {
    *nTerms = GetRecordCount(session_, u"USysTable8 WHERE Field3 = " + IntToDecimalStr(category_.categoryId));
    return S_OK;
  });
}

HRESULT CManager::GetTerms(INT* nItems, BSTR* terms) {
  if (nItems == nullptr) return LoggedIn() ? E_POINTER : kNotLoggedIn;
  return RunFaceMethod({kGetTerms, kGetTerms, kGetTerms}, OnFailure::kNothing, [&]() -> HRESULT {
    if (*nItems <= 0) {
      *nItems = 0;
      return S_OK;
    }
    if (terms == nullptr) return E_POINTER;
    OLEDBCryptoRecordSet<CTermsAccessor> rows(&session_, false, &cipher_);
    bool more = rows.Requery(category_.categoryId);
    FillCallerArray(
        nItems, terms,
        [&](BSTR& term) {
          if (!more) {
            if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
            return false;
          }
          term = NewText(cipher_.DecryptStr(rows.Field2.value));
          more = rows.MoveNext() == S_OK;
          return true;
        },
        [](BSTR& term) {
          SysFreeString(term);
          term = nullptr;
        });
    return S_OK;
  });
}

// Terms are written only under a stored category: a face at id 0 shows none.
HRESULT CManager::PutTerms(INT nItems, BSTR* terms) {
  return RunFaceMethod({kPutTermsDatabase, kPutTermsCrypto, kPutTermsCom}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (category_.categoryId < 1) return E_FAIL;
    if (nItems > 0 && terms == nullptr) return E_POINTER;
    session_.BeginTrans();
    OLEDBCryptoRecordTable<CTermsAccessor> rows(&session_, &cipher_, true);
    RunWithId(rows, u"DELETE FROM USysTable8 WHERE Field3 = ?GROUPID", u"?GROUPID", category_.categoryId);
    for (INT i = 0; i < nItems; ++i) InsertTerm(rows, BstrText(terms[i]), category_.categoryId);
    session_.CommitTrans();
    return S_OK;
  });
}
