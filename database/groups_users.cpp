#include "database/groups_users.h"

#include "database/sql_values.h"
#include "database/write_checks.h"
#include "support/sql_helpers.h"
#include "support/string_helpers.h"

static_assert(kMaxGroupNameChars <= MaxEncryptedTextChars(3316));

void SetGroupName(CGroupAccessor& record, const CString& name) {
  record.SetEncryptedTextLimited<kMaxGroupNameChars>(name, record.Field3);
}

void UpdateGroupRow(CGroupAccessor& record, int32_t groupId) {
  CString sql(u"UPDATE USysTable3 SET ");
  bool written = false;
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
  CString sql(u"DELETE FROM USysTable6 WHERE Field2 IN (SELECT Field1 FROM USysTable7 WHERE Field2 = '?CUID')");
  ReplacePlaceholder(sql, u"?CUID", EncryptedIntText(cipher, code));
  record.Open(sql.GetString(), false);
}
