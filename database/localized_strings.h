// Localized strings (USysTable32): the texts that users see (names and descriptions of
// policies, categories, file types, extensions, ports) are stored once per language under a
// string id, which the described rows hold. Readers take the text in the language of the
// settings row (USysTable1.Field6), compared as cipher texts.
//
// Every function runs on its caller's session, inside the caller's transaction when there is
// one, and lets ExceptionDB and ExceptionCrypto pass. No string row is ever deleted.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/record_set.h"

inline constexpr int32_t kLanguageRussian = 1;
inline constexpr int32_t kLanguageEnglish = 2;
// The longest text a string row keeps; longer texts are cut to it.
inline constexpr int kMaxStringChars = 1023;

class CStringsAccessor : public CCryptoViewAccessor<CStringsAccessor> {
 public:
  static constexpr const char16_t* kDefaultText = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable32";
  // The text of one string id in the settings language: Requery with the id.
  static constexpr const char16_t* kStoredQuery =
      u"SELECT USysTable32.Field1,USysTable32.Field2,USysTable32.Field3,USysTable32.Field4 FROM USysTable32,USysTable1"
      u" WHERE (USysTable32.Field2=?) AND (USysTable32.Field3=USysTable1.Field6) LIMIT 1";

  QEB::OLEDB::I4Column Field1;          // row id
  QEB::OLEDB::I4Column Field2;          // string id
  QEB::OLEDB::StrColumn<45> Field3;     // language code, encrypted int
  QEB::OLEDB::StrColumn<3316> Field4;   // the text, encrypted
  COLUMN_MAP(Field1, Field2, Field3, Field4)
};

// The text of `stringId` in the settings language; the empty text when it has none there.
CString ReadStringText(int32_t stringId, CSessionWrapper& session, CFieldCipher& cipher);

// The string id of the newest row (the largest Field1); 0 for an empty table.
int32_t GetLastStringId(CSessionWrapper& session, CFieldCipher& cipher);

// Adds the text (cut to kMaxStringChars) under a new string id, one more than the largest, in
// the settings language, and returns that id: the id of the row this call inserted, whatever
// other sessions write meanwhile. Without a settings row nothing is added and
// ExceptionDB(DB_E_NOTFOUND) is thrown.
int32_t AddString(const CString& text, CSessionWrapper& session, CFieldCipher& cipher);
// The same with the language kLanguageRussian; works on a database without a settings row.
int32_t AddStringWithLocality(const CString& text, CSessionWrapper& session, CFieldCipher& cipher);

// Afterwards the pair (stringId, language) has the text (cut to kMaxStringChars): the row of
// the pair is updated, or inserted when there is none.
void PutStringTranslation(int32_t stringId, int32_t language, const CString& text, CSessionWrapper& session,
                          CFieldCipher& cipher);

// A built-in text in its two languages.
struct TextPair {
  const char16_t* russian;
  const char16_t* english;
};
// Adds every Russian text under a new string id (AddStringWithLocality), in order, then
// every English text under its pair's id; returns the ids in the order of the pairs.
std::vector<int32_t> AddTextPairs(std::initializer_list<TextPair> pairs, CSessionWrapper& session,
                                  CFieldCipher& cipher);

// Writes the record's set columns into the row of (stringId, the language's cipher text);
// Field4 must be among them.
void UpdateStringRow(CStringsAccessor& record, int32_t stringId, const CString& encryptedLanguage);

// Field4 := the text cut to kMaxStringChars, encrypted; status OK.
void SetStringText(CStringsAccessor& record, const CString& text);
