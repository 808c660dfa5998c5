/*
 * Keeps texts in USysTable32 under string ids, one row for each language, with language and text
 * encrypted. An insert computes its new id as MAX+1 inside the statement, and InsertNewString
 * reads that id back through the inserted row's identity. AddTextPairs passes such ids to
 * PutStringTranslation, which looks up the pair of id and language and updates or inserts.
 * Languages are matched as cipher texts, so a number has to encrypt to the same text every time.
 */
#include "database/localized_strings.h"

#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// Field4 holds 3316 characters of cipher text; raising kMaxStringChars beyond what fits there
// stops the build.
static_assert(kMaxStringChars <= MaxEncryptedTextChars(3316));

// The string id of the row `rowId`; 0 when there is none.
int32_t StringIdOfRow(int32_t rowId, CSessionWrapper& session, CFieldCipher& cipher) {
  CString sql(u"SELECT Field1,Field2,Field3,Field4 FROM USysTable32 WHERE (Field1=?ID)");
  CString id;
  IntToStr(id, rowId, 10);
  ReplacePlaceholder(sql, u"?ID", id);
  OLEDBCryptoRecordSet<CStringsAccessor> row(&session, sql.GetString(), &cipher);
  return row.MoveFirst() ? row.Field2.value : 0;
}

// Runs an INSERT ... SELECT of one new string row and returns the string id it got.
int32_t InsertNewString(CString sql, const CString& text, CSessionWrapper& session, CFieldCipher& cipher) {
  CString encrypted;
  // The limit counts plain characters, so the cut comes before the encryption.
  cipher.EncryptStr(text.LeftOnCharBoundary(kMaxStringChars), encrypted);
  ReplacePlaceholder(sql, u"?STRING", encrypted);
  OLEDBCryptoRecordTable<CStringsAccessor> table(&session, &cipher);
  table.Open(sql.GetString(), false);
  // An INSERT ... SELECT with an empty source succeeds and adds nothing. Without this test the
  // identity of an earlier insert could be read and another string's id returned.
  if (ChangedRowCount(session) != 1) {
    ThrowWriteRefused(DB_E_NOTFOUND, u"USysTable1 holds no settings row: a string in its language cannot be added");
  }
  // Not the newest row of the table: another session may have added one since.
  return StringIdOfRow(ReadLastIdentity(session), session, cipher);
}

}  // namespace

CString ReadStringText(int32_t stringId, CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordSet<CStringsAccessor> strings(&session, false, &cipher);
  return strings.Requery(stringId) ? cipher.DecryptStr(strings.Field4.value) : CString();
}

int32_t GetLastStringId(CSessionWrapper& session, CFieldCipher& cipher) {
  // The newest row can be a translation: after rows (1, Russian) and (1, English) in a new table
  // the largest Field1 is 2, but the string id is 1.
  int32_t last = 0;
  {
    QEB::OLEDB::OLEDBRecordSet<CLastIdentityAccessor> newest(&session, u"SELECT MAX(Field1) FROM USysTable32");
    if (!newest.MoveFirst()) return 0;
    last = newest.id.value;
  }
  return StringIdOfRow(last, session, cipher);
}

int32_t AddString(const CString& text, CSessionWrapper& session, CFieldCipher& cipher) {
  // IFNULL makes the first id 0+1=1 in an empty table. Field6 is already cipher text and is copied
  // as it stands.
  return InsertNewString(u"INSERT INTO USysTable32 (Field2,Field3,Field4) SELECT (SELECT IFNULL(MAX(Field2),0)+1 FROM"
                         u" USysTable32),USysTable1.Field6,'?STRING' FROM USysTable1 LIMIT 1",
                         text, session, cipher);
}

int32_t AddStringWithLocality(const CString& text, CSessionWrapper& session, CFieldCipher& cipher) {
  // MAX without GROUP BY gives one row even from an empty table, so this insert needs no row to
  // start from.
  CString sql(
      u"INSERT INTO USysTable32 (Field2,Field3,Field4) SELECT (IFNULL(MAX(Field2),0)+1),'?LOCALITY','?STRING' FROM"
      u" USysTable32 LIMIT 1");
  ReplacePlaceholder(sql, u"?LOCALITY", EncryptedIntText(cipher, kLanguageRussian));
  return InsertNewString(sql, text, session, cipher);
}

void PutStringTranslation(int32_t stringId, int32_t language, const CString& text, CSessionWrapper& session,
                          CFieldCipher& cipher) {
  const CString encryptedLanguage = EncryptedIntText(cipher, language);
  CString sql(
      u"SELECT Field1,Field2,Field3,Field4 FROM USysTable32 WHERE (Field2=?IDSTRING) AND (Field3='?LOCALITY')");
  FillPlaceholders(sql, {{u"?IDSTRING", IntToDecimalStr(stringId)}, {u"?LOCALITY", encryptedLanguage}});
  OLEDBCryptoRecordTable<CStringsAccessor> table(&session, &cipher);
  table.OpenQuery(sql.GetString());
  if (table.MoveFirst()) {
    // The loaded row leaves every column set: Field2 and Field3 are written back unchanged.
    SetStringText(table, text);
    UpdateStringRow(table, stringId, encryptedLanguage);
    return;
  }
  // The INSERT below is formatted from the record's buffers, so all three must be filled first.
  SetIntColumn(table.Field2, stringId);
  table.SetEncryptedInt(language, table.Field3);
  SetStringText(table, text);
  CString insert;
  insert.Format(u"INSERT INTO USysTable32 (Field2,Field3,Field4) VALUES(%d,'%s','%s')", table.Field2.value,
                table.Field3.value, table.Field4.value);
  table.Open(insert.GetString(), false);
}

std::vector<int32_t> AddTextPairs(std::initializer_list<TextPair> pairs, CSessionWrapper& session,
                                  CFieldCipher& cipher) {
  std::vector<int32_t> ids;
  // Two pairs in an empty table give the rows (1, Russian), (2, Russian), (1, English), (2,
  // English) and the result {1, 2}.
  for (const TextPair& pair : pairs) ids.push_back(AddStringWithLocality(pair.russian, session, cipher));
  size_t i = 0;
  for (const TextPair& pair : pairs) PutStringTranslation(ids[i++], kLanguageEnglish, pair.english, session, cipher);
  return ids;
}

void UpdateStringRow(CStringsAccessor& record, int32_t stringId, const CString& encryptedLanguage) {
  CString sql(u"UPDATE USysTable32 SET ");
  bool written = false;
  // The null name stands at Field1, which keeps the row id out of the SET list.
  AppendSetClauses(sql, record, {nullptr, u"Field2", u"Field3", u"Field4"}, written);
  sql += u"WHERE(Field2=?IDSTRING) AND (Field3='?LOCALITY')";
  FillPlaceholders(sql, {{u"?IDSTRING", IntToDecimalStr(stringId)}, {u"?LOCALITY", encryptedLanguage}});
  record.Open(sql.GetString(), false);
}

void SetStringText(CStringsAccessor& record, const CString& text) {
  record.SetEncryptedTextLimited<kMaxStringChars>(text, record.Field4);
}
