// The category service's catalogue taken into the database: the categories with their names
// (USysTable7, names in USysTable32), their places in policies (USysTable6), their search
// terms (USysTable8), and the cache rows whose categories are gone (USysTable15, USysTable16).
//
// A code is read from its text as _wtoi reads it. Every item is checked before anything is
// written, and each call runs in one transaction: a refused or failing call leaves the
// database as it was.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "database/groups_users.h"
#include "database/localized_strings.h"
#include "database/settings_row.h"
#include "database/url_lists.h"
#include "manager/face_method.h"
#include "support/string_helpers.h"

namespace {

constexpr const char16_t* kPutCategoriesFailed = u"Ошибка обновления списка категорий: ";
constexpr const char16_t* kPutCategoriesCrypto = u"Криптографическая ошибка обновления списка категорий: ";
constexpr const char16_t* kPutTermsFailed = u"Ошибка обновления списка терминов: ";
constexpr const char16_t* kPutTermsCrypto = u"Криптографическая ошибка обновления списка терминов: ";
constexpr const char16_t* kClearTermsFailed = u"Ошибка удаления списка терминов: ";

int32_t CodeOf(BSTR text) { return LeadingDecimalToInt(std::u16string_view(BstrTextToNul(text))); }

struct CategoryRow {
  int32_t id;
  int32_t code;
  int32_t nameId;
};

// Every category, in the order of its rows.
std::vector<CategoryRow> ReadCategories(CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordSet<CCategoryAccessor> rows(&session, u"SELECT Field1,Field2,Field3 FROM USysTable7 ORDER BY Field1",
                                               &cipher);
  std::vector<CategoryRow> categories;
  for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
    categories.push_back({rows.Field1.value, cipher.DecryptValue<int32_t>(rows.Field2.value), rows.Field3.value});
  }
  if (FAILED(rows.StepError())) throw QEB::OLEDB::ExceptionDB(rows.StepError());
  return categories;
}

// The language the settings row stores texts in.
int32_t SettingsLanguage(CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordSet<CManagerTRVLongAccessor<int32_t>> row(&session, &cipher);
  if (!row.MoveFirst()) {
    throw QEB::OLEDB::ExceptionDB(FAILED(row.StepError()) ? row.StepError() : DB_E_NOTFOUND);
  }
  return cipher.DecryptValue<int32_t>(row.value.value);
}

}  // namespace

void CManager::CloseCategoryEnumeration() { category_.cursor.Close(); }

// A catalogue names each code once: the first item of a code counts, and a code that rows
// hold already is never added again.
HRESULT CManager::PutCategories(INT nItems, _CATEGORY_INFO* categories) {
  return RunFaceMethod({kPutCategoriesFailed, kPutCategoriesCrypto, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    CloseCategoryEnumeration();
    if (nItems < 1) return S_OK;
    if (categories == nullptr) return E_POINTER;
    for (INT i = 0; i < nItems; ++i) {
      if (categories[i].m_guid == nullptr) return E_INVALIDARG;
    }
    // The item of each code, in the order of the catalogue.
    std::unordered_map<int32_t, INT> itemOfCode;
    std::vector<int32_t> order;
    for (INT i = 0; i < nItems; ++i) {
      const int32_t code = CodeOf(categories[i].m_guid);
      if (itemOfCode.emplace(code, i).second) order.push_back(code);
    }
    session_.BeginTrans();
    // Renames and additions alike go in the language the settings row stores texts in.
    const int32_t language = SettingsLanguage(session_, cipher_);
    std::unordered_set<int32_t> stored, deleted;
    OLEDBCryptoRecordTable<CCategoryAccessor> rows(&session_, &cipher_);
    QEB::OLEDB::OLEDBRecordTable<CPolicyCategoryAccessor> links(&session_);
    for (const CategoryRow& category : ReadCategories(session_, cipher_)) {
      const auto item = itemOfCode.find(category.code);
      if (item != itemOfCode.end()) {
        PutStringTranslation(category.nameId, language, BstrText(categories[item->second].m_name), session_, cipher_);
        stored.insert(category.code);
      } else {
        DeleteCategoryLinksByCode(links, category.code, cipher_);
        DeleteCategory(rows, category.id);
        deleted.insert(category.id);
      }
    }
    bool added = false;
    for (const int32_t code : order) {
      if (stored.count(code) != 0) continue;
      const int32_t nameId = AddString(BstrText(categories[itemOfCode[code]].m_name), session_, cipher_);
      InsertCategory(rows, code, nameId);
      added = true;
    }
    // Categorised hosts left without a category, and those whose codes the catalogue did
    // not hold when they were cached, are asked again at their next check. That reads every
    // categorised host, so it runs only when the codes changed: under the same codes such a
    // host would get the same answer, and the regular catalogue refresh stays cheap.
    if (added || !deleted.empty()) {
      OLEDBCryptoRecordTable<CCacheUrlAccessor> cache(&session_, &cipher_);
      DeleteUncategorizedCachedUrls(cache);
    }
    session_.CommitTrans();
    // The category face no longer shows a category that is gone, so that no term is written
    // under it.
    if (deleted.count(category_.categoryId) != 0) {
      category_.categoryId = 0;
      category_.number = 0;
      category_.name.Empty();
    }
    return S_OK;
  });
}

// A term is stored once in a category: one already there, or given twice, is not added
// again. A term whose category code no category has is skipped; an empty term, which would
// be in every text, too.
HRESULT CManager::StoreTerms(INT nItems, _TERM_INFO* terms) {
  return RunFaceMethod({kPutTermsFailed, kPutTermsCrypto, u""}, OnFailure::kRollBack, [&]() -> HRESULT {
    if (nItems < 1) return S_OK;
    if (terms == nullptr) return E_POINTER;
    for (INT i = 0; i < nItems; ++i) {
      if (terms[i].m_term == nullptr || terms[i].m_guidCategory == nullptr) return E_INVALIDARG;
    }
    session_.BeginTrans();
    // The first category of each code.
    std::unordered_map<int32_t, int32_t> categoryOfCode;
    for (const CategoryRow& category : ReadCategories(session_, cipher_)) {
      categoryOfCode.emplace(category.code, category.id);
    }
    std::unordered_set<std::u16string> added;
    OLEDBCryptoRecordTable<CTermsAccessor> rows(&session_, &cipher_);
    for (INT i = 0; i < nItems; ++i) {
      const auto category = categoryOfCode.find(CodeOf(terms[i].m_guidCategory));
      const CString term = StoredTermText(BstrText(terms[i].m_term));
      if (category == categoryOfCode.end() || term.IsEmpty()) continue;
      const std::u16string key = IntToDecimalStr(category->second).str() + u' ' + term.str();
      if (!added.insert(key).second || CategoryHasTerm(session_, cipher_, category->second, term)) continue;
      InsertTerm(rows, term, category->second);
    }
    session_.CommitTrans();
    return S_OK;
  });
}

HRESULT CManager::DeleteAllTerms() {
  return RunFaceMethod({kClearTermsFailed, kClearTermsFailed, u""}, OnFailure::kRollBack, [&] {
    OLEDBCryptoRecordTable<CTermsAccessor>(&session_, &cipher_).Open(u"DELETE FROM USysTable8", false);
    return S_OK;
  });
}
