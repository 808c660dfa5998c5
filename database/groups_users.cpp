/*
 * Turns requests about groups, users, actions, categories and terms into SQL text. Setters place
 * values, mostly as cipher text, in a record's fields; the user, action and group writers then
 * copy those fields into a statement and run it, so a caller's setters must come first. The two
 * user selects just hand their text back for the caller to open. Lookups by SID, code or term
 * compare cipher texts, which works because equal texts encrypt to equal cipher texts.
 */
#include "database/groups_users.h"

#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

// A name or term cut to its limit must still fit its column once encrypted; raising a limit past
// what 3316 or 1677 holds stops the build here.
static_assert(kMaxGroupNameChars <= MaxEncryptedTextChars(3316));
static_assert(kMaxTermChars <= MaxEncryptedTextChars(1677));

void SetGroupName(CGroupAccessor& record, const CString& name) {
  record.SetEncryptedTextLimited<kMaxGroupNameChars>(name, record.Field3);
}

void UpdateGroupRow(CGroupAccessor& record, int32_t groupId) {
  CString sql(u"UPDATE USysTable3 SET ");
  bool written = false;
  // The null entry stands for Field1, which picks the row in the WHERE clause and is not written.
  AppendSetClauses(sql, record, {nullptr, u"Field2", u"Field3"}, written);
  sql += u" WHERE Field1=" + IntToDecimalStr(groupId);
  record.Open(sql.GetString(), false);
}

void SelectUserBySid(CString& out, const CString& sid, CFieldCipher& cipher) {
  out = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable10 WHERE Field2='?USID'";
  CString encrypted;
  cipher.EncryptStr(sid, encrypted);
  ReplacePlaceholder(out, u"?USID", encrypted);
}

void SelectUsersOfGroup(CString& out, int32_t groupId) {
  out = u"SELECT Field1,Field2,Field3,Field4 FROM USysTable10 WHERE Field3=?GROUP";
  ReplacePlaceholder(out, u"?GROUP", IntToDecimalStr(groupId));
}

void SetUserSid(CUserAccessor& record, const CString& sid) {
  SetCheckedEncryptedText(record, sid, record.Field2, u"USysTable10.Field2");
}

void SetUserName(CUserAccessor& record, const CString& name) {
  SetCheckedEncryptedText(record, name, record.Field4, u"USysTable10.Field4");
}

void InsertUser(CUserAccessor& record) {
  CString sql;
  // The values go between the quotes as they are, so SetUserSid and SetUserName must have filled
  // Field2 and Field4.
  sql.Format(u"INSERT INTO USysTable10 (Field2,Field3,Field4) VALUES('%s',%d,'%s')", record.Field2.value,
             record.Field3.value, record.Field4.value);
  record.Open(sql.GetString(), false);
}

int32_t CountActions(CSessionWrapper& session) { return GetRecordCount(session, u"USysTable5"); }

void InsertAction(CActionAccessor& record) {
  CString sql;
  sql.Format(u"INSERT INTO USysTable5 (Field2,Field3,Field4,Field5) VALUES('%s','%s','%s','%s')", record.Field2.value,
             record.Field3.value, record.Field4.value, record.Field5.value);
  record.Open(sql.GetString(), false);
}

void SetActionLogFlag(CActionAccessor& record, int32_t value) { record.SetEncryptedInt(value, record.Field3); }

void DeletePolicyCategories(CPolicyCategoryAccessor& record, int32_t policyId) {
  RunWithId(record, u"DELETE FROM USysTable6 WHERE Field1 = ?POLICY", u"?POLICY", policyId);
}

void DeleteCategoryLinksByCode(CPolicyCategoryAccessor& record, int32_t code, CFieldCipher& cipher) {
  // The subselect finds the category by its catalogue row, so this must run before DeleteCategory;
  // afterwards no link would match.
  CString sql(u"DELETE FROM USysTable6 WHERE Field2 IN (SELECT Field1 FROM USysTable7 WHERE Field2 = '?CUID')");
  ReplacePlaceholder(sql, u"?CUID", EncryptedIntText(cipher, code));
  record.Open(sql.GetString(), false);
}

void InsertCategory(CCategoryAccessor& record, int32_t code, int32_t nameStringId) {
  record.SetEncryptedInt(code, record.Field2);
  CString sql;
  sql.Format(u"INSERT INTO USysTable7 (Field2,Field3) VALUES('%s',%d)", record.Field2.value, nameStringId);
  record.Open(sql.GetString(), false);
}

void DeleteCategory(CCategoryAccessor& record, int32_t categoryId) {
  RunWithId(record, u"DELETE FROM USysTable8 WHERE Field3=", nullptr, categoryId);
  RunWithId(record, u"DELETE FROM USysTable16 WHERE Field2=", nullptr, categoryId);
  // The category's own row goes last: if an earlier delete throws, it is still there and the call
  // can be repeated.
  RunWithId(record, u"DELETE FROM USysTable7 WHERE Field1=", nullptr, categoryId);
}

CString StoredTermText(const CString& term) {
  // With a surrogate pair at units 511 and 512 the cut leaves 510.
  return term.GetLength() <= kMaxTermChars ? term : term.LeftOnCharBoundary(kMaxTermChars);
}

// Does not look for the term first; a caller that wants no duplicates asks CategoryHasTerm.
void InsertTerm(QEB::OLEDB::IOLEDBRecordSet<CTermsAccessor>& rows, const CString& term, int32_t categoryId) {
  rows.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(rows.Field3, categoryId);
  rows.SetEncryptedText(StoredTermText(term), rows.Field2);
  CString sql;
  sql.Format(u"INSERT INTO USysTable8 (Field2,Field3) VALUES('%s',%d)", rows.Field2.value, categoryId);
  rows.Open(sql.GetString(), false);
}

bool CategoryHasTerm(CSessionWrapper& session, CFieldCipher& cipher, int32_t categoryId, const CString& term) {
  // GetRecordCount takes the text that follows FROM, so a WHERE clause can come after the table
  // name.
  return GetRecordCount(session, u"USysTable8 WHERE Field3=" + IntToDecimalStr(categoryId) + u" AND Field2='" +
                                     EncryptedStrText(cipher, StoredTermText(term)) + u"'") > 0;
}
