/*
 * Runs the category service's calls for categories and terms against a test database and checks
 * the tables they leave behind. A Catalogue owns the texts and lends them out as the item arrays
 * the calls take; Put and PutTerms pass these on. The fixture seeds rows directly, past the calls
 * under test, and reads them back with its own record sets and the test cipher. Stored also fills
 * codeRows_, so a test must call it before looking at the counts. The tests cover renaming, adding
 * and deleting, the purge of cached hosts, refused input, rollback and the removal of double
 * terms.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "database/groups_users.h"
#include "database/localized_strings.h"
#include "database/url_types.h"
#include "manager/services/services_session_fixture.h"

namespace {

using testing_support::ServicesSession;

// Items whose texts the object keeps alive; a null text where asked for.
class Catalogue {
 public:
  // Keeps the texts in pairs: the code at an even index, the name or term after it. Categories and
  // Terms rely on this when they step by two.
  Catalogue& Add(const char16_t* code, const char16_t* name) {
    texts_.emplace_back(code);
    texts_.emplace_back(name);
    return *this;
  }
  // The items borrow the BSTRs, so they are valid only while this object lives. A later Add may
  // move the Text objects but not the strings they point to.
  std::vector<_CATEGORY_INFO> Categories() {
    std::vector<_CATEGORY_INFO> items;
    for (size_t i = 0; i + 1 < texts_.size(); i += 2) items.push_back({texts_[i].m_str, texts_[i + 1].m_str});
    return items;
  }
  // The term comes first in _TERM_INFO, so the pair is swapped here and Add takes the code first
  // for both kinds of item.
  std::vector<_TERM_INFO> Terms() {
    std::vector<_TERM_INFO> items;
    for (size_t i = 0; i + 1 < texts_.size(); i += 2) items.push_back({texts_[i + 1].m_str, texts_[i].m_str});
    return items;
  }

 private:
  // Sole owner of one BSTR. A null text stays null instead of becoming an empty string, which the
  // tests of refused items need; SysFreeString accepts null.
  struct Text {
    explicit Text(const char16_t* text) : m_str(text != nullptr ? SysAllocString(text) : nullptr) {}
    // The vector moves its elements when it grows. Clearing the source keeps its destructor from
    // freeing a string that the new element now owns.
    Text(Text&& other) noexcept : m_str(other.m_str) { other.m_str = nullptr; }
    ~Text() { SysFreeString(m_str); }
    BSTR m_str;
  };
  std::vector<Text> texts_;
};

class CategoryUpdates : public ServicesSession {
 protected:
  // Stores the name in English as well, whatever language the first call uses, because Stored
  // reads English unless told otherwise. Answers the id of the category row.
  int64_t AddNamedCategory(int32_t code, const CString& name) {
    const int32_t nameId = AddStringWithLocality(name, db_.session(), db_.cipher());
    PutStringTranslation(nameId, kLanguageEnglish, name, db_.session(), db_.cipher());
    return db_.Exec("INSERT INTO USysTable7 (Field2,Field3) VALUES(" + db_.EncInt(code) + "," + std::to_string(nameId) +
                    ")");
  }
  // Code -> (row id, name in `language`), and how many rows each code has.
  std::map<int32_t, std::pair<int64_t, std::u16string>> Stored(int32_t language = kLanguageEnglish) {
    std::map<int32_t, std::pair<int64_t, std::u16string>> stored;
    // The counts belong to the latest reading only; without this a second call would add to the
    // first.
    codeRows_.clear();
    OLEDBCryptoRecordSet<CCategoryAccessor> rows(&db_.session(), &db_.cipher());
    for (bool row = rows.MoveFirst(); row; row = rows.MoveNext() == S_OK) {
      const int32_t code = db_.DecInt(rows.Field2.value);
      ++codeRows_[code];
      const std::vector<std::string> text = db_.StoredRow(
          "USysTable32 WHERE Field2=" + std::to_string(rows.Field3.value) + " AND Field3=" + db_.EncInt(language));
      // When two rows share a code the later one replaces the earlier in the map, and only
      // codeRows_ shows that there were two. "(none)" marks a category without a string in this
      // language, to tell it from one with an empty name. The encrypted text is the fourth column
      // of the string row.
      stored[code] = {rows.Field1.value, text.empty() ? u"(none)" : db_.DecStr(text[3].c_str()).str()};
    }
    return stored;
  }
  HRESULT Put(Catalogue& catalogue) {
    std::vector<_CATEGORY_INFO> items = catalogue.Categories();
    return updates()->PutCategories(static_cast<INT>(items.size()), items.data());
  }
  HRESULT PutTerms(Catalogue& catalogue) {
    std::vector<_TERM_INFO> items = catalogue.Terms();
    return updates()->PutTerms(static_cast<INT>(items.size()), items.data());
  }
  // Writes the row straight into the table, so a test can start with terms that PutTerms did not
  // store.
  void AddTerm(int64_t category, const CString& term) {
    db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES(" + db_.Enc(term) + "," + std::to_string(category) + ")");
  }
  // The terms of a category, in row order.
  std::vector<std::u16string> TermsOf(int64_t category) {
    std::vector<std::u16string> terms;
    OLEDBCryptoRecordSet<CTermsAccessor> rows(&db_.session(), false, &db_.cipher());
    for (bool row = rows.Requery(static_cast<int32_t>(category)); row; row = rows.MoveNext() == S_OK) {
      terms.push_back(db_.DecStr(rows.Field2.value).str());
    }
    return terms;
  }
  int64_t AddCacheRow(const CString& host, int32_t type, std::initializer_list<int64_t> categories) {
    return db_.AddCacheRow(host, type, categories);
  }

  // The number of rows of each code as the last call of Stored found them.
  std::map<int32_t, int> codeRows_;
};

TEST_F(CategoryUpdates, TheWorkedExampleRenamesAddsAndDeletesWithEverythingOfTheDeletedCategory) {
  // Code 1 will be deleted, codes 2 and 3 are kept and renamed. One and two each get a place in
  // the policy and a term, so that what goes with a category can be told from what stays.
  const int64_t one = AddNamedCategory(1, u"one"), two = AddNamedCategory(2, u"two"),
                three = AddNamedCategory(3, u"three");
  const int64_t policy = db_.AddPolicy(0, 0, 0);
  db_.ListCategory(policy, one);
  db_.ListCategory(policy, two);
  AddTerm(one, u"casino");
  AddTerm(two, u"poker");
  // The four hosts differ in what the purge should see: one loses its only category, one keeps a
  // second category, one never had any, and one is not of the categorised type.
  const int64_t onlyOne = AddCacheRow(u"one.test", kUrlTypeCategorised, {one});
  const int64_t oneAndTwo = AddCacheRow(u"both.test", kUrlTypeCategorised, {one, two});
  const int64_t noCategory = AddCacheRow(u"uncatalogued.test", kUrlTypeCategorised, {});
  const int64_t unknown = AddCacheRow(u"unknown.test", kUrlTypeNotFound, {});

  Catalogue catalogue;
  // Code 1 is missing and code 4 is new, so a single call deletes, renames and adds.
  catalogue.Add(u"2", u"Two").Add(u"3", u"Three").Add(u"4", u"Four");
  ASSERT_EQ(Put(catalogue), S_OK);
  const auto stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  // The row id is compared too: policy places, terms and cache links name the category by that id,
  // and a row deleted and added again would lose them.
  EXPECT_EQ(stored.at(2), (std::pair<int64_t, std::u16string>{two, u"Two"})) << "renamed in place";
  EXPECT_EQ(stored.at(3), (std::pair<int64_t, std::u16string>{three, u"Three"}));
  EXPECT_EQ(stored.at(4).second, u"Four");
  EXPECT_EQ(stored.count(1), 0u);
  EXPECT_EQ(db_.Count("USysTable6 WHERE Field2=" + std::to_string(one)), 0) << "its places in policies";
  EXPECT_EQ(db_.Count("USysTable6 WHERE Field2=" + std::to_string(two)), 1);
  EXPECT_TRUE(TermsOf(one).empty()) << "its terms";
  EXPECT_EQ(TermsOf(two), std::vector<std::u16string>{u"poker"});
  EXPECT_EQ(db_.Count("USysTable16 WHERE Field2=" + std::to_string(one)), 0) << "its links to cached hosts";
  // Categorised hosts without a category left are asked again: their rows go.
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field1=" + std::to_string(onlyOne)), 0);
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field1=" + std::to_string(noCategory)), 0);
  // Loses its link to category one but still has two, so it stays.
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field1=" + std::to_string(oneAndTwo)), 1);
  // Has no category either, but its type is not the categorised one, so the purge passes it over.
  EXPECT_EQ(db_.Count("USysTable15 WHERE Field1=" + std::to_string(unknown)), 1);
  EXPECT_TRUE(Errors().empty());
}

// The purge reads every categorised host: a catalogue of the same codes, which would give such
// a host the same answer again, leaves the cache alone; a new code or a removed one purges it.
TEST_F(CategoryUpdates, UncategorisedHostsArePurgedOnlyWhenTheCodesChange) {
  const int64_t one = AddNamedCategory(1, u"one");
  const int64_t linked = AddCacheRow(u"linked.test", kUrlTypeCategorised, {one});
  const int64_t unlinked = AddCacheRow(u"uncatalogued.test", kUrlTypeCategorised, {});
  const auto present = [&](int64_t row) { return db_.Count("USysTable15 WHERE Field1=" + std::to_string(row)) == 1; };

  Catalogue renamed;
  // Only the name differs. No code is added or deleted, so the purge is not reached and the host
  // without a category stays.
  renamed.Add(u"1", u"One");
  ASSERT_EQ(Put(renamed), S_OK);
  EXPECT_EQ(Stored().at(1).second, u"One");
  EXPECT_TRUE(present(unlinked)) << "the same codes";

  Catalogue grown;
  grown.Add(u"1", u"One").Add(u"2", u"Two");
  ASSERT_EQ(Put(grown), S_OK);
  EXPECT_FALSE(present(unlinked)) << "a new code";
  EXPECT_TRUE(present(linked));

  // The purge before took the first host without a category, so the case of a removed code needs a
  // fresh one.
  const int64_t again = AddCacheRow(u"again.test", kUrlTypeCategorised, {});
  Catalogue shrunk;
  shrunk.Add(u"1", u"One");
  ASSERT_EQ(Put(shrunk), S_OK);
  EXPECT_FALSE(present(again)) << "a removed code";
  EXPECT_TRUE(present(linked));
}

TEST_F(CategoryUpdates, NoItemsChangeNothingButEndTheCategoryEnumeration) {
  AddNamedCategory(1, u"one");
  IEnumCategories* categories = nullptr;
  ASSERT_EQ(manager_->EnumerateCategories(&categories), S_OK);
  // The enumeration is closed before the number of items is looked at, so even an empty call ends
  // it. The number is also checked before the pointer, which is why null gives S_OK here and not
  // E_POINTER.
  EXPECT_EQ(updates()->PutCategories(0, nullptr), S_OK);
  EXPECT_EQ(updates()->PutCategories(-3, nullptr), S_OK);
  ICategory* item = nullptr;
  EXPECT_EQ(categories->Next(&item), E_FAIL) << "the enumeration has ended";
  EXPECT_EQ(item, nullptr);
  categories->Release();
  EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(CategoryUpdates, TheCategoryFaceOfADeletedCategoryShowsNoneAndTakesNoTerms) {
  AddNamedCategory(1, u"one");
  const int64_t two = AddNamedCategory(2, u"two");
  IEnumCategories* categories = nullptr;
  ASSERT_EQ(manager_->EnumerateCategories(&categories), S_OK);
  ICategory* first = nullptr;
  // The face now shows the first category, code 1, which the catalogue below leaves out.
  ASSERT_EQ(categories->Next(&first), S_OK);
  categories->Release();
  Catalogue catalogue;
  catalogue.Add(u"2", u"two");
  ASSERT_EQ(Put(catalogue), S_OK);
  // Starts at -1, so that the 0 expected below must come from the call.
  LONG id = -1;
  ASSERT_EQ(first->get_ID(&id), S_OK);
  EXPECT_EQ(id, 0);
  BSTR term = SysAllocString(u"orphan");
  // The face holds id 0 after the deletion, so the term is refused instead of being stored under a
  // category that no longer exists.
  EXPECT_EQ(first->PutTerms(1, &term), E_FAIL);
  SysFreeString(term);
  first->Release();
  EXPECT_EQ(db_.Count("USysTable8"), 0);
  EXPECT_EQ(Stored().at(2).first, two);
}

TEST_F(CategoryUpdates, NeverTwoCategoriesWithOneCode) {
  AddNamedCategory(2, u"two");
  Catalogue catalogue;
  // Six items give four codes: 5 and 2 come twice, " 7 and more" reads as 7 after the leading
  // space, and "text" has no digits and reads as 0. Code 2 has a row already and is renamed, while
  // 5, 7 and 0 are added.
  catalogue.Add(u"5", u"five").Add(u"5", u"cinq").Add(u"2", u"deux").Add(u"2", u"zwei").Add(u" 7 and more", u"seven")
      .Add(u"text", u"zero");
  ASSERT_EQ(Put(catalogue), S_OK);
  const auto stored = Stored();
  EXPECT_EQ(codeRows_, (std::map<int32_t, int>{{0, 1}, {2, 1}, {5, 1}, {7, 1}}));
  EXPECT_EQ(stored.at(5).second, u"five") << "the first item of a code counts";
  EXPECT_EQ(stored.at(2).second, u"deux");
  EXPECT_EQ(stored.at(7).second, u"seven") << "a code is read as _wtoi reads it";
  EXPECT_EQ(stored.at(0).second, u"zero");
  ASSERT_EQ(Put(catalogue), S_OK);
  // Called only to fill codeRows_ again.
  Stored();
  EXPECT_EQ(codeRows_, (std::map<int32_t, int>{{0, 1}, {2, 1}, {5, 1}, {7, 1}})) << "a second time adds nothing";
}

TEST_F(CategoryUpdates, ANullCodeRefusesTheWholeCatalogueAndANullNameIsEmpty) {
  AddNamedCategory(1, u"one");
  Catalogue refused;
  // The null code comes second, after a good item. All codes are checked before the first write,
  // so code 1, which this catalogue lacks, is not deleted and code 2 is not added.
  refused.Add(u"2", u"two").Add(nullptr, u"lost");
  EXPECT_EQ(Put(refused), E_INVALIDARG);
  EXPECT_EQ(Stored().count(1), 1u) << "nothing deleted";
  EXPECT_EQ(Stored().count(2), 0u) << "nothing added";
  EXPECT_EQ(updates()->PutCategories(2, nullptr), E_POINTER);

  Catalogue unnamed;
  // Only the code is required; a null name is stored as an empty one.
  unnamed.Add(u"1", nullptr);
  ASSERT_EQ(Put(unnamed), S_OK);
  EXPECT_EQ(Stored().at(1).second, u"");
}

TEST_F(CategoryUpdates, NamesGoInTheLanguageOfTheSettingsRowAndAFailureKeepsEveryChange) {
  AddNamedCategory(1, u"one");
  // Field6 of the settings row holds the language that new names are stored in.
  db_.Exec("UPDATE USysTable1 SET Field6=" + db_.EncInt(kLanguageRussian));
  Catalogue catalogue;
  catalogue.Add(u"1", u"один").Add(u"2", u"два");
  ASSERT_EQ(Put(catalogue), S_OK);
  EXPECT_EQ(Stored(kLanguageRussian).at(1).second, u"один");
  EXPECT_EQ(Stored(kLanguageRussian).at(2).second, u"два");
  EXPECT_EQ(Stored(kLanguageEnglish).at(1).second, u"one") << "the other language keeps its name";

  // The trigger stops only inserts of categories. The rename of code 1 and the deletion of code 2
  // go through first, then adding code 9 fails, so the checks below show that work already done is
  // undone.
  db_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON USysTable7 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Catalogue failing;
  failing.Add(u"1", u"renamed").Add(u"9", u"nine");
  EXPECT_TRUE(FAILED(Put(failing)));
  EXPECT_EQ(Stored(kLanguageRussian).at(1).second, u"один") << "the rename is rolled back too";
  EXPECT_EQ(Stored().count(2), 1u) << "and the deletion";
  EXPECT_TRUE(LoggedPrefix(u"Ошибка обновления списка категорий: "));
}

TEST_F(CategoryUpdates, TermsAreAddedOnceUnderTheFirstCategoryOfTheirCode) {
  const int64_t casino = AddNamedCategory(110, u"casino"), games = AddNamedCategory(113, u"games");
  // A second row with code 110. Terms must go to the first row of the code, so this one has to
  // stay empty.
  const int64_t casinoAgain = db_.Exec("INSERT INTO USysTable7 (Field2,Field3) VALUES(" + db_.EncInt(110) + ",0)");
  AddTerm(casino, u"poker");
  // Longer than kMaxTermChars, so it is stored cut.
  const std::u16string longTerm(600, u'x');
  Catalogue terms;
  // Eight items add four terms to the one already there. For 110, "poker" is known, "roulette"
  // counts once and "Roulette" differs by case; for 113, "poker" is new because the category
  // differs, and the long term is cut. Code 999 has no category and the empty term is skipped.
  // That makes three terms and two, five in all.
  terms.Add(u"110", u"poker").Add(u"110", u"roulette").Add(u"110", u"roulette").Add(u"113", u"poker")
      .Add(u"999", u"lost").Add(u"110", u"").Add(u"110", u"Roulette").Add(u"113", longTerm.c_str());
  ASSERT_EQ(PutTerms(terms), S_OK);
  EXPECT_EQ(TermsOf(casino), (std::vector<std::u16string>{u"poker", u"roulette", u"Roulette"}));
  EXPECT_EQ(TermsOf(games), (std::vector<std::u16string>{u"poker", longTerm.substr(0, kMaxTermChars)}));
  EXPECT_TRUE(TermsOf(casinoAgain).empty());
  // The same items again must add nothing. The long term is cut before it is looked up; compared
  // whole, it would not match its stored form and would be added each time.
  ASSERT_EQ(PutTerms(terms), S_OK);
  EXPECT_EQ(db_.Count("USysTable8"), 5) << "a term cut when stored is found cut";

  Catalogue refused;
  // The good item before the null code must not be stored either, as the unchanged count of five
  // shows.
  refused.Add(u"110", u"blackjack").Add(nullptr, u"lost");
  EXPECT_EQ(PutTerms(refused), E_INVALIDARG);
  Catalogue noTerm;
  noTerm.Add(u"110", nullptr);
  EXPECT_EQ(PutTerms(noTerm), E_INVALIDARG);
  EXPECT_EQ(db_.Count("USysTable8"), 5);
  // No items is a success even with a null array, since the number is checked first.
  EXPECT_EQ(updates()->PutTerms(0, nullptr), S_OK);
}

TEST_F(CategoryUpdates, ClearingTheTermsKeepsTheCategoriesAndTheirPlaces) {
  const int64_t casino = AddNamedCategory(110, u"casino");
  const int64_t policy = db_.AddPolicy(0, 0, 0);
  db_.ListCategory(policy, casino);
  // Deleting from an empty table counts as success, not as "nothing found".
  EXPECT_EQ(updates()->ClearAllTerms(), S_OK) << "an empty table";
  AddTerm(casino, u"poker");
  AddTerm(casino, u"dice");
  ASSERT_EQ(updates()->ClearAllTerms(), S_OK);
  EXPECT_EQ(db_.Count("USysTable8"), 0);
  // Only the terms go: the category row and its place in the policy must outlast them.
  EXPECT_EQ(db_.Count("USysTable7"), 1);
  EXPECT_EQ(db_.Count("USysTable6"), 1);
}

}  // namespace
