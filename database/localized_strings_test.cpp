/*
 * Checks the string functions against a test database, reading results back through ReadStringText
 * and by counting rows directly. The cases cover how ids are given out, which language a reader
 * sees, what happens without a settings row, and the length limit. ReadStringText joins the
 * settings row, so a test adds one before it reads, and its language decides which text comes
 * back.
 */
#include "database/localized_strings.h"

#include <gtest/gtest.h>

#include "support/exceptions.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

class Strings : public ::testing::Test {
 protected:
  CString Read(int32_t id) { return ReadStringText(id, session_, db_.cipher()); }
  void SetLanguage(int32_t language) { db_.Exec("UPDATE USysTable1 SET Field6=" + db_.EncInt(language)); }

  TestDatabase db_;
  // Made from db_, so it has to be declared after it; it is also destroyed first.
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(Strings, AnEmptyTableStartsAtIdOneInRussianAndTheTranslationJoinsIt) {
  EXPECT_EQ(GetLastStringId(session_, db_.cipher()), 0);
  EXPECT_EQ(AddStringWithLocality(u"Блокировать", session_, db_.cipher()), 1) << "no settings row needed";
  EXPECT_EQ(db_.Count("USysTable32 WHERE Field2=1 AND Field3=" + db_.EncInt(kLanguageRussian)), 1);
  PutStringTranslation(1, kLanguageEnglish, u"Block", session_, db_.cipher());
  EXPECT_EQ(db_.Count("USysTable32 WHERE Field2=1"), 2);
  EXPECT_EQ(GetLastStringId(session_, db_.cipher()), 1);

  // Up to here no settings row exists, so only ids and row counts could be checked.
  db_.AddSettingsRow(kLanguageEnglish);
  EXPECT_EQ(Read(1), CString(u"Block"));
  SetLanguage(kLanguageRussian);
  EXPECT_EQ(Read(1), CString(u"Блокировать")) << "readers follow the settings row at once";
}

TEST_F(Strings, AddedStringsTakeConsecutiveIdsInTheSettingsLanguage) {
  db_.AddSettingsRow(kLanguageEnglish);
  // Takes id 1 in Russian, so the English ids that follow show that the maximum runs over all
  // languages.
  AddStringWithLocality(u"первый", session_, db_.cipher());
  const int32_t a = AddString(u"name", session_, db_.cipher());
  const int32_t b = AddString(u"description", session_, db_.cipher());
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(db_.Count("USysTable32 WHERE Field2 IN (2,3) AND Field3=" + db_.EncInt(kLanguageEnglish)), 2);
  EXPECT_EQ(Read(b), CString(u"description"));
  EXPECT_EQ(Read(1), CString()) << "id 1 has no English text";
}

TEST_F(Strings, AddStringAnswersTheIdOfItsOwnRowNotOfTheNewestOne) {
  db_.AddSettingsRow(kLanguageEnglish);
  // Stands for another writer whose row lands between the insert and the read-back.
  db_.Exec(
      "CREATE TRIGGER other AFTER INSERT ON USysTable32 WHEN NEW.Field2 < 900 BEGIN INSERT INTO USysTable32"
      " (Field2,Field3,Field4) VALUES(900,'','') ; END");
  // The trigger's row, with string id 900, is then the newest; taking the id from MAX(Field1)
  // would answer 900 instead of 1.
  EXPECT_EQ(AddString(u"mine", session_, db_.cipher()), 1);
  EXPECT_EQ(GetLastStringId(session_, db_.cipher()), 900);
}

TEST_F(Strings, WithoutASettingsRowAddStringAddsNothingAndSaysSo) {
  // Leaves an older row and identity that an insert adding nothing could wrongly pick up.
  AddStringWithLocality(u"старый", session_, db_.cipher());
  try {
    AddString(u"new", session_, db_.cipher());
    FAIL() << "an existing string's id would have been answered";
  } catch (const QEB::OLEDB::ExceptionDB& e) {
    EXPECT_EQ(e.hr, DB_E_NOTFOUND);
    EXPECT_NE(e.text.Find(u"settings row"), -1) << e.text;
  }
  EXPECT_EQ(db_.Count("USysTable32"), 1);
}

TEST_F(Strings, TranslationReplacesTheTextOfItsPairOnly) {
  db_.AddSettingsRow(kLanguageEnglish);
  const int32_t id = AddString(u"old", session_, db_.cipher());
  PutStringTranslation(id, kLanguageEnglish, u"new", session_, db_.cipher());
  EXPECT_EQ(Read(id), CString(u"new"));
  EXPECT_EQ(db_.Count("USysTable32"), 1) << "updated in place";
  EXPECT_EQ(db_.Count("USysTable32 WHERE Field1=1 AND Field2=" + std::to_string(id) +
                      " AND Field3=" + db_.EncInt(kLanguageEnglish)),
            1) << "the row keeps its id, string id and language";
  // A new language adds a second row and leaves the English text alone.
  PutStringTranslation(id, kLanguageRussian, u"новый", session_, db_.cipher());
  EXPECT_EQ(db_.Count("USysTable32"), 2);
  EXPECT_EQ(Read(id), CString(u"new"));
}

TEST_F(Strings, TextsAreCutTo1023CharactersByEveryWriter) {
  db_.AddSettingsRow(kLanguageEnglish);
  for (const int length : {0, 1, 1023, 1024, 1231, 4000}) {
    const CString text(u'ж', length);
    const CString kept = text.Left(1023);
    const int32_t added = AddString(text, session_, db_.cipher());
    EXPECT_EQ(Read(added), kept) << length;
    const int32_t russian = AddStringWithLocality(text, session_, db_.cipher());
    PutStringTranslation(russian, kLanguageEnglish, text, session_, db_.cipher());
    EXPECT_EQ(Read(russian), kept) << length << " inserted by the translation";
    // The added x shows the update at lengths 0 and 1; from 1023 on it falls beyond the cut and
    // the text stays the same.
    PutStringTranslation(russian, kLanguageEnglish, text + u"x", session_, db_.cipher());
    EXPECT_EQ(Read(russian), (text + u"x").Left(1023)) << length << " updated by the translation";
  }
}

}  // namespace
