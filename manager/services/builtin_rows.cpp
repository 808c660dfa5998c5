/*
 * Fills a new database with its built-in rows through the caller's session and cipher. Ids link
 * the writers: the settings row takes a server id, the built-in policy takes the id of an action
 * as its verdict, and the row of Windows restrictions takes a policy id, so the row named must be
 * written first. A writer that returns an id inserts through a record table and then reads the
 * table back through a record set. That reading takes the rows from the front, so the answer is
 * the new row only when the table was empty before. No writer begins or commits a transaction.
 */
#include "manager/services/builtin_rows.h"

#include "database/category_servers.h"
#include "database/file_types.h"
#include "database/groups_users.h"
#include "database/localized_strings.h"
#include "database/policy_rows.h"
#include "database/settings_row.h"
#include "database/sql_values.h"
#include "database/system_lists.h"
#include "database/windows_restrictions.h"
#include "interfaces/enumerations.h"
#include "support/database_settings.h"
#include "support/event_log_writer.h"

namespace {

// Both texts are stored in the action's own row, unlike the policy and port texts, which are
// stored as strings and named by id.
struct BuiltinAction {
  int32_t allow;
  int32_t log;
  const char16_t* english;
  const char16_t* russian;
};

// The order matters: WriteActions answers the id of the second row it reads back, so the pair 0, 1
// (block, with log) must stay second. The number of entries is also tied to the four ids read
// there.
constexpr BuiltinAction kActions[] = {
    {0, 0, u"Block", u"Блокировать без записи в журнал"},
    {0, 1, u"Block and save", u"Блокировать и записать в журнал"},
    {1, 0, u"Allow", u"Разрешить без записи в журнал"},
    {1, 1, u"Allow and save", u"Разрешить и записать в журнал"},
};

// A TextPair holds the Russian text first and the English second, the reverse of BuiltinAction.
constexpr TextPair kPolicyName{u"Все запрещено", u"Block access"};
constexpr TextPair kPolicyDescription{
    u"Доступ запрещен ко всем доменным адресам. Статистика запросов ведется. Режим фильтрации встроенный, "
    u"редактированию не подлежит.",
    u"Deny access to all URLs. Statistics are disabled. This is built-in policy and it's not editing."};

// Only the port number goes into the port's row, encrypted; the two pairs become strings whose ids
// the row holds.
struct ServicePort {
  int32_t port;
  TextPair name;
  TextPair description;
};

constexpr ServicePort kServicePorts[] = {
    {110,
     {u"Прием/отправка: POP3", u"Receiving/Sending: POP3"},
     {u"Прием почтовых сообщений через все почтовые программы\nпо протоколу POP3",
      u"Receiving mail using POP3 protocol"}},
    {109,
     {u"Прием/отправка: POP2", u"Receiving/Sending: POP2"},
     {u"Прием почтовых сообщений через все почтовые программы\nпо протоколу POP2",
      u"Receiving mail using POP2 protocol"}},
    {143,
     {u"Прием/отправка: IMAP", u"Receiving/Sending: IMAP"},
     {u"Почтовые сообщения по протоколу IMAP", u"Receiving mail using IMAP protocol"}},
    {220,
     {u"Прием/отправка: IMAP3", u"Receiving/Sending: IMAP3"},
     {u"Почтовые сообщения по протоколу IMAP3", u"Receiving mail using IMAP3 protocol"}},
    {406,
     {u"Прием/отправка: IMSP", u"Receiving/Sending: IMSP"},
     {u"Почтовые сообщения по протоколу IMSP", u"Receiving mail using IMSP protocol"}},
    {585,
     {u"Прием/отправка: IMSP-1", u"Receiving/Sending: IMSP-1"},
     {u"Почтовые сообщения по протоколу IMSP-1", u"Receiving mail using IMSP-1 protocol"}},
    {993,
     {u"Прием/отправка: IMSP-2", u"Receiving/Sending: IMSP-2"},
     {u"Почтовые сообщения по протоколу IMSP-2", u"Receiving mail using IMSP-2 protocol"}},
    {995,
     {u"Прием/отправка: POP3S", u"Receiving/Sending: POP3S"},
     {u"Почтовые сообщения по протоколу POP3S", u"Receiving mail using POP3S protocol"}},
    {25,
     {u"Прием/отправка: SMTP", u"Receiving/Sending: SMTP"},
     {u"Отправка почтовых сообщений через все почтовые программы\nпо протоколу SMTP", u"Sending mail via SMTP"}},
    {174,
     {u"Прием/отправка: MAILQ", u"Receiving/Sending: MAILQ"},
     {u"Отправка почтовых сообщений по протоколу MAILQ", u"Sending mail via MAILQ"}},
    {209,
     {u"Прием/отправка: QMTP", u"Receiving/Sending: QMTP"},
     {u"Отправка почтовых сообщений по протоколу QMTP", u"Sending mail via QMTP"}},
    {465,
     {u"Прием/отправка: SMTPS", u"Receiving/Sending: SMTPS"},
     {u"Отправка почтовых сообщений по протоколу SMTPS", u"Sending mail via SMTPS"}},
    {587, {u"Прием/отправка: submission", u"Receiving/Sending: submission"}, {u"submission", u"submission"}},
};

// 1 when the installing account's hive holds the switch's first value with the data that
// means "restricted".
int32_t RestrictionFlag(const CString& sid, RestrictionSwitch s) {
  // Without a SID the key would start with a backslash and name no hive, so the switch counts as
  // off.
  if (sid.IsEmpty()) return 0;
  const RestrictionValue& r = RestrictionValuesOf(s).front();
  DWORD value = 0;
  const CString key = sid + u"\\" + r.key;
  // The comparison runs only when the value could be read, so a missing key or value gives 0, as
  // does a value with other data.
  return ReadRegDword(HKEY_USERS, key.GetString(), r.name, &value) && value == r.data ? 1 : 0;
}

}  // namespace

int32_t WriteCategoryServerRow(CSessionWrapper& session, const CString& address, INT port) {
  {
    // The inner block ends the inserting record table before the servers are read back.
    QEB::OLEDB::OLEDBRecordTable<CServerGmbAccessor> server(&session);
    // OLE DB leaves out a column with this status. It is set before the setters, so that a column
    // they do not touch, such as the id in Field1, is left to the database.
    server.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    SetGmbServerAddress(server, address.Left(kMaxServerAddressChars));
    SetIntColumn(server.Field3, port);
    SetIntColumn(server.Field4, 1);
    InsertGmbServer(server);
  }
  QEB::OLEDB::OLEDBRecordSet<CServerGmbAccessor> servers(&session);
  return servers.MoveFirst() ? servers.Field1.value : 0;
}

// VARIANT_TRUE is -1, which is 0xFFFF in 16 bits. So 0xFFFFFFFF and 0x0000FFFF both give 1, while
// a plain TRUE, which is 1, gives 0.
void WriteNewSettingsRow(CSessionWrapper& session, CFieldCipher& cipher, int32_t serverId, LONG locality,
                         BOOL safeSearchRedirect) {
  // A BOOL that carries a VARIANT_BOOL: only the low 16 bits all set count.
  const uint8_t safeSearch = (static_cast<uint32_t>(safeSearchRedirect) & 0xFFFFu) == 0xFFFFu ? 1 : 0;
  OLEDBCryptoRecordTable<CManagerTRVAccessor> row(&session, &cipher);
  row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  InsertSettingsRow(FillDefaultSettingsRow(row, serverId, Stop, locality, safeSearch, WindowsIdentification));
}

int32_t WriteActions(CSessionWrapper& session, CFieldCipher& cipher) {
  {
    OLEDBCryptoRecordTable<CActionAccessor> action(&session, &cipher);
    for (const BuiltinAction& a : kActions) {
      // One record table serves all four rows, so the statuses are reset before each of them.
      action.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
      SetEncryptedIntField2(action, a.allow);
      SetActionLogFlag(action, a.log);
      action.SetEncryptedTextLimited<kMaxStringChars>(a.english, action.Field4);
      action.SetEncryptedTextLimited<kMaxStringChars>(a.russian, action.Field5);
      InsertAction(action);
    }
  }
  OLEDBCryptoRecordSet<CActionAccessor> actions(&session, &cipher);
  // Stops at the fourth row, which keeps the index inside the array even when the table holds
  // more.
  int32_t ids[4] = {};
  int found = 0;
  for (bool row = actions.MoveFirst(); row && found < 4; row = actions.MoveNext() == S_OK) {
    ids[found++] = actions.Field1.value;
  }
  // With rows read back as 1, 2, 3, 4 the answer is 2, the action that blocks and logs. Fewer than
  // four rows mean that the second place can't be relied on, hence 0.
  return found < 4 ? 0 : ids[1];
}

int32_t WriteBuiltinPolicy(CSessionWrapper& session, CFieldCipher& cipher, int32_t blockAndSave,
                           const NewPolicyDefaults& defaults) {
  // The strings go in first because the policy row names them by id. The ids come in the order of
  // the pairs: texts[0] is the name, texts[1] the description.
  const std::vector<int32_t> texts = AddTextPairs({kPolicyName, kPolicyDescription}, session, cipher);
  {
    OLEDBCryptoRecordTable<CPolicyAccessor> policy(&session, &cipher);
    policy.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    // Field2, Field3 and Field9 all take the same action id, so no verdict of this policy allows
    // access.
    SetIntColumn(policy.Field2, blockAndSave);
    SetIntColumn(policy.Field3, blockAndSave);
    SetIntColumn(policy.Field4, texts[0]);
    SetIntColumn(policy.Field5, texts[1]);
    // The flags written as literals are fixed for the built-in policy; those read from `defaults`
    // follow the settings for new policies.
    SetPolicyDenyBanner(policy, 1);
    SetPolicyAllowCookies(policy, 1);
    SetPolicyStandard(policy, 1);
    SetIntColumn(policy.Field9, blockAndSave);
    SetPolicyViewHtmlInfo(policy, defaults.viewHtmlInfo);
    SetPolicyPostQuery(policy, 0);
    SetPolicyProcessingURL(policy, defaults.processingUrl);
    SetPolicyDynamicFiltration(policy, defaults.dynamicFiltration);
    SetPolicyContentFiltering(policy, defaults.contentFiltering);
    SetPolicyTextOnBlockPage(policy, defaults.textOnBlockPage);
    SetPolicyUrlRedirect(policy, defaults.urlRedirect);
    SetPolicyStealthMode(policy, defaults.stealthMode);
    // A constant GUID, so the built-in policy carries the same one in every database.
    SetPolicyGuid(policy, kBuiltinPolicyGuid);
    SetPolicyBaseGuid(policy, GUID_NULL);
    SetPolicyStandbyMode(policy, 0);
    SetPolicyStandbyTime(policy, 0.0);
    SetPolicySafeSearchRedirect(policy, defaults.safeSearchRedirect);
    InsertPolicyRow(policy);
  }
  OLEDBCryptoRecordSet<CPolicyAccessor> policies(&session, &cipher);
  return policies.MoveFirst() ? policies.Field1.value : 0;
}

void WriteServicePorts(CSessionWrapper& session, CFieldCipher& cipher) {
  OLEDBCryptoRecordTable<CServicePortsAccessor> row(&session, &cipher);
  for (const ServicePort& p : kServicePorts) {
    // Each port adds two strings before its own row, which needs their ids for Field3 and Field4.
    const std::vector<int32_t> texts = AddTextPairs({p.name, p.description}, session, cipher);
    // The record table is reused for the next port, so its statuses start over here.
    row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
    SetEncryptedIntField2(row, p.port);
    SetIntColumn(row.Field3, texts[0]);
    SetIntColumn(row.Field4, texts[1]);
    InsertServicePort(row);
  }
}

void WriteSystemPolicyRow(CSessionWrapper& session, CFieldCipher& cipher, int32_t policyId) {
  // Read once for all six switches; an empty SID makes each flag 0, and the row is written all the
  // same.
  const CString sid = GetCurrentUserSidString();
  OLEDBCryptoRecordTable<CSystemPolicyAccessor> row(&session, &cipher);
  row.SetStatus(QEB::OLEDB::DBSTATUS_S_IGNORE);
  SetIntColumn(row.Field2, policyId);
  // In the order they are read.
  SetEncryptedIntField3(row, RestrictionFlag(sid, RestrictionSwitch::kTaskManager));
  SetEncryptedIntField4(row, RestrictionFlag(sid, RestrictionSwitch::kRegistryEditor));
  SetEncryptedIntField5(row, RestrictionFlag(sid, RestrictionSwitch::kControlPanel));
  SetEncryptedIntField7(row, RestrictionFlag(sid, RestrictionSwitch::kStartSearch));
  SetEncryptedIntField8(row, RestrictionFlag(sid, RestrictionSwitch::kNetwork));
  // Field6 is set after Field7 and Field8 because the calls follow the order of reading. Each
  // setter names its column, so the order does not decide where a flag lands.
  SetEncryptedIntField6(row, RestrictionFlag(sid, RestrictionSwitch::kRunProgram));
  InsertSystemPolicy(row);
}

// An invalid SID gives an empty text, which RestrictionFlag takes as "no hive to read".
CString GetCurrentUserSidString() {
  const CSid& user = GetCurrentUserSid();
  return user.IsValid() ? CString(user.ToString()) : CString();
}
