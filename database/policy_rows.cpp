/*
 * Finds, copies and writes policy rows with SQL text that is built here and run through the
 * caller's record or session. Lookups encrypt the GUID's text and let the database compare cipher
 * texts, so they rely on equal GUIDs always giving equal cipher text. Writers take their values
 * from the record's buffers, so the setters at the end must run before InsertPolicyRow or
 * UpdatePolicyRow. CopyPolicyFromBase opens its own transaction, since it writes to two tables.
 */
#include "database/policy_rows.h"

#include "database/localized_strings.h"
#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

namespace {

// 6593, 1677 and 199 are the widths of Field15, Field16 and the two GUID columns in
// CPolicyAccessor. Raising a limit without widening its column stops the build here.
static_assert(kMaxBlockPageTextChars <= MaxEncryptedTextChars(6593));
static_assert(kMaxUrlRedirectChars <= MaxEncryptedTextChars(1677));
static_assert(kMaxPolicyGuidChars <= MaxEncryptedTextChars(199));

// `select` must not have a WHERE clause of its own, as one is appended. The quotes belong to the
// template, so the placeholder is filled with the bare cipher text.
void SelectByGuid(CString& out, const char16_t* select, const GUID& guid, CFieldCipher& cipher) {
  out = CString(select) + u" WHERE Field18='?GUID'";
  ReplacePlaceholder(out, u"?GUID", EncryptedGuidText(cipher, guid));
}

// The text form must be the one that EncryptedGuidText encrypts, or lookups would miss the row. It
// has 38 characters (32 digits, 4 hyphens, 2 braces), so the limit of 49 never cuts it.
void SetGuidColumn(CPolicyAccessor& record, const GUID& guid, QEB::OLEDB::StrColumn<199>& column) {
  CString text;
  GuidToString(text, guid);
  record.SetEncryptedTextLimited<kMaxPolicyGuidChars>(text, column);
}

}  // namespace

void SelectPolicyByGuid(CString& out, const GUID& guid, CFieldCipher& cipher) {
  SelectByGuid(out, CPolicyAccessor::kDefaultText, guid, cipher);
}

// Selects the id alone, which matches the single column that CPolicyIDAccessor binds.
void SelectPolicyIdByGuid(CString& out, const GUID& guid, CFieldCipher& cipher) {
  SelectByGuid(out, u"SELECT Field1 FROM USysTable4", guid, cipher);
}

int32_t GetPolicyIdByGuid(const GUID& guid, CSessionWrapper& session, CFieldCipher& cipher) {
  CString sql;
  SelectPolicyIdByGuid(sql, guid, cipher);
  QEB::OLEDB::OLEDBRecordSet<CPolicyIDAccessor> policy(&session, sql.GetString());
  return policy.MoveFirst() ? policy.Field1.value : 0;
}

// The INSERT takes its values from a SELECT, so the unchanged encrypted columns are copied as
// cipher text, without being decrypted.
void CopyPolicyFromBase(OLEDBCryptoRecordTable<CPolicyAccessor>& record, const GUID& newGuid, const GUID& baseGuid,
                        CSessionWrapper& session) {
  CFieldCipher& cipher = *record.cipher;
  // The string ids are numbers and stand without quotes, the cipher texts within them. ?BASEGUID
  // occurs twice, as the new Field19 and as the search value, and one replacement fills both.
  // ?GUID is not contained in ?BASEGUID, so replacing it first does no harm.
  CString sql(
      u"INSERT INTO USysTable4 (Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12,"
      u"Field13,Field14,Field15,Field16,Field17,Field18,Field19,Field20,Field21,Field22) SELECT USysTable4.Field2,"
      u"USysTable4.Field3,?IDSTRINGNAME,?IDSTRINGDESC,USysTable4.Field6,USysTable4.Field7,'?STANDARD',"
      u"USysTable4.Field9,USysTable4.Field10,USysTable4.Field11,USysTable4.Field12,USysTable4.Field13,"
      u"USysTable4.Field14,USysTable4.Field15,USysTable4.Field16,USysTable4.Field17,'?GUID', '?BASEGUID',"
      u"USysTable4.Field20,USysTable4.Field21,USysTable4.Field22 FROM USysTable4 WHERE"
      u" (((USysTable4.Field18)='?BASEGUID'))");
  // Begun before the strings are added, so that a failure of any later step takes them back too.
  session.BeginTrans();
  try {
    // Two strings with the same text, so that name and description do not share an id; the name's
    // is added first.
    const int32_t name = AddString(kCopiedPolicyText, session, cipher);
    const int32_t description = AddString(kCopiedPolicyText, session, cipher);
    CString id;
    IntToStr(id, name, 10);
    ReplacePlaceholder(sql, u"?IDSTRINGNAME", id);
    IntToStr(id, description, 10);
    ReplacePlaceholder(sql, u"?IDSTRINGDESC", id);
    ReplacePlaceholder(sql, u"?STANDARD", EncryptedIntText(cipher, 0));
    ReplacePlaceholder(sql, u"?GUID", EncryptedGuidText(cipher, newGuid));
    ReplacePlaceholder(sql, u"?BASEGUID", EncryptedGuidText(cipher, baseGuid));
    // When the SELECT finds no base, the INSERT still succeeds and adds nothing, so the row count
    // read next is what reveals it. No other write on the session may come between the two.
    record.Open(sql.GetString(), false);
    // A base that no row carries would leave the two strings behind and no copy.
    if (ChangedRowCount(session) == 0) {
      // Thrown inside the try block, so the handler below also undoes the two added strings.
      ThrowWriteRefused(DB_E_NOTFOUND, u"USysTable4 holds no base policy of that GUID");
    }
    session.CommitTrans();
  } catch (...) {
    // Reached for any exception, a failing commit included; the original one is passed on after
    // the rollback.
    session.RollbackTrans();
    throw;
  }
}

void StoreDefaultPolicy(int32_t policyId, CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordTable<CDefaultPolicyAccessor> row(&session, &cipher);
  row.OpenDefault();
  // Remembers whether a row exists and also makes it the current row, which is the one Update
  // changes.
  const bool exists = row.MoveFirst();
  // Has to follow the move, which loads the record, and precede the setter, whose column is then
  // the one left to write.
  row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(row.Field1, policyId);
  if (exists) {
    row.Update();
  } else {
    row.Insert();
  }
}

void InsertPolicyRow(CPolicyAccessor& record) {
  CString sql;
  // The 21 formats and arguments must stay in the order of the column list. Field2 to Field5 and
  // Field9 are plain integers (%d), the others stored texts (%s). A column that was never set is
  // written with whatever its buffer holds, so callers fill them all.
  sql.Format(
      u"INSERT INTO USysTable4 (Field2,Field3,Field4,Field5,Field6,Field7,Field8,Field9,Field10,Field11,Field12,"
      u"Field13,Field14,Field15,Field16,Field17,Field18,Field19,Field20,Field21,Field22) VALUES('%d','%d','%d','%d',"
      u"'%s','%s','%s','%d','%s','%s','%s','%s','%s','%s','%s','%s','%s','%s','%s','%s','%s')",
      record.Field2.value, record.Field3.value, record.Field4.value, record.Field5.value, record.Field6.value,
      record.Field7.value, record.Field8.value, record.Field9.value, record.Field10.value, record.Field11.value,
      record.Field12.value, record.Field13.value, record.Field14.value, record.Field15.value, record.Field16.value,
      record.Field17.value, record.Field18.value, record.Field19.value, record.Field20.value, record.Field21.value,
      record.Field22.value);
  record.Open(sql.GetString(), false);
}

void UpdatePolicyRow(CPolicyAccessor& record, int32_t policyId) {
  CString sql(u"UPDATE USysTable4 SET ");
  bool written = false;
  // The names must follow the order of COLUMN_MAP in CPolicyAccessor; nullptr takes Field1's place
  // and keeps the id from being written.
  AppendSetClauses(sql, record,
                   {nullptr, u"Field2", u"Field3", u"Field4", u"Field5", u"Field6", u"Field7", u"Field8", u"Field9",
                    u"Field10", u"Field11", u"Field12", u"Field13", u"Field14", u"Field15", u"Field16", u"Field17",
                    u"Field18", u"Field19", u"Field20", u"Field21", u"Field22"},
                   written);
  // The row is chosen by the argument, not by the record's Field1, so the record need not have
  // been read from that row.
  sql += u" WHERE Field1=" + IntToDecimalStr(policyId);
  record.Open(sql.GetString(), false);
}

void SetPolicyGuid(CPolicyAccessor& record, const GUID& guid) { SetGuidColumn(record, guid, record.Field18); }
void SetPolicyBaseGuid(CPolicyAccessor& record, const GUID& guid) { SetGuidColumn(record, guid, record.Field19); }
void SetPolicyDenyBanner(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field6); }
void SetPolicyAllowCookies(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field7); }
void SetPolicyStandard(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field8); }
void SetPolicyViewHtmlInfo(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field10); }
void SetPolicyPostQuery(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field11); }
void SetPolicyProcessingURL(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field12); }
void SetPolicyDynamicFiltration(CPolicyAccessor& record, int32_t value) {
  record.SetEncryptedInt(value, record.Field13);
}
void SetPolicyContentFiltering(CPolicyAccessor& record, int32_t value) {
  record.SetEncryptedInt(value, record.Field14);
}
void SetPolicyTextOnBlockPage(CPolicyAccessor& record, const CString& text) {
  record.SetEncryptedTextLimited<kMaxBlockPageTextChars>(text, record.Field15);
}
void SetPolicyUrlRedirect(CPolicyAccessor& record, const CString& text) {
  record.SetEncryptedTextLimited<kMaxUrlRedirectChars>(text, record.Field16);
}
void SetPolicyStealthMode(CPolicyAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field17); }
// Encrypted as a 2-byte value, so it must be decrypted as a short, unlike the int columns.
void SetPolicyStandbyMode(CPolicyAccessor& record, int16_t mode) { record.SetEncryptedShort(mode, record.Field20); }
// DATE is a double and is encrypted as one.
void SetPolicyStandbyTime(CPolicyAccessor& record, DATE time) { record.SetEncryptedDouble(time, record.Field21); }
void SetPolicySafeSearchRedirect(CPolicyAccessor& record, int32_t value) {
  record.SetEncryptedInt(value, record.Field22);
}
