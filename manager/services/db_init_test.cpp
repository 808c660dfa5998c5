/*
 * Runs CManager's database set-up through its IDBInit interface and checks what it leaves behind
 * in three places: the rows of a SQLite database, the registry values and the event log. Each test
 * starts from an empty test database and a fresh object, calls Init and where needed InitGroup,
 * and reads the result through the fixture's own session, so it sees what was committed and not
 * what the object holds in an open transaction. Most stored values are encrypted, and the helpers
 * decrypt them with the fixture's cipher, which fits as long as Init got kPassword. The failure
 * tests compare row counts and registry bytes from before and after a refused call.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/settings_row.h"
#include "manager/manager.h"
#include "platform/com_object.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/state_folder.h"
#include "support/db_settings_registry.h"
#include "support/database_settings.h"
#include "support/event_log_writer.h"
#include "support/product_key.h"
#include "support/sql_helpers.h"
#include "testing/category_service.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace {

using testing_support::SetSetting;
using testing_support::TestDatabase;

// With the default settings this is the code Init compares progID with. The comparison is exact,
// so the lower-case letter in "4e95" matters.
constexpr const char16_t* kInstaller = u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D35";
constexpr const char16_t* kPassword = u"Init password";
// Serves two ends: the id that a login passes to Authorize, and a well-formed code that Init must
// refuse until the setting is changed to it.
constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";

// The same texts as in db_init.cpp, where they sit in an unnamed namespace and cannot be shared.
// Logged compares whole messages, so a change to either copy has to be made in both.
constexpr const char16_t* kNotEmpty = u"БД не пуста! Возможно, система уже установлена";
constexpr const char16_t* kPasswordNotSet = u"Ошибка установки пароля";

using Row = std::vector<CString>;

// The defaults describe an Init that succeeds on an empty database. A test changes only the field
// it is about, so a refusal can be put down to that field.
struct InitArgs {
  const char16_t* code = kInstaller;
  CString password = kPassword;
  // Needed besides password because a null BSTR and an empty one are different arguments, and Init
  // has to refuse both.
  bool nullPassword = false;
  LONG locality = 2;
  CString server = u"gmb.example";
  INT port = 8080;
  BOOL safeSearch = -1;
};

// A new database (its "DB" written, settings stored under the same password, so that the
// fixture's cipher reads what Init writes) and a fresh Manager object.
class DatabaseInit : public ::testing::Test {
 protected:
  DatabaseInit() : db_(kPassword) {}
  void SetUp() override {
    IDBInit* init = nullptr;
    const HRESULT made =
        CreateComObject<CManager>(IID_IDBInit, reinterpret_cast<void**>(&init), testing_support::Services());
    // Adopt takes over the reference that CreateComObject returned, so the object is released with
    // the fixture and no test may release it by hand.
    init_ = ComPtr<IDBInit>::Adopt(init);
    ASSERT_EQ(made, S_OK);
  }

  // A null code, or nullPassword, leaves its CComBSTR unset, so Init receives a real null pointer
  // there. The BSTRs live until the call returns, and the three arguments passed as nullptr are
  // ones that Init leaves unnamed.
  HRESULT Init(const InitArgs& a = {}) {
    CComBSTR code, password, server(a.server.str());
    if (a.code != nullptr) code = CComBSTR(a.code);
    if (!a.nullPassword) password = CComBSTR(a.password.str());
    return init_->Init(nullptr, code.m_str, nullptr, nullptr, a.locality, password.m_str, server.m_str, a.port,
                       a.safeSearch);
  }
  // The downcast holds because SetUp created the object as a CManager. It lets tests look at state
  // that IDBInit does not expose, such as settings() and LoggedIn().
  CManager& manager() { return *static_cast<CManager*>(init_.get()); }

  // Every row of the statement, every column as text.
  std::vector<Row> Select(const std::string& sql) {
    CDynamicRecordSet rows(&db_.session(), CString::FromUtf8(sql));
    std::vector<Row> out;
    // The loop stops at the first result other than S_OK, so a failing statement gives the same
    // empty or shortened list as a table with no more rows. Tests therefore check the size before
    // they index.
    for (HRESULT hr = rows.MoveFirst(); hr == S_OK; hr = rows.MoveNext()) {
      Row row;
      // GetText counts columns from 1 and Row from 0: after SELECT *, Field4 is found in row[3].
      for (int i = 1; i <= rows.GetColumnCount(); ++i) row.push_back(rows.GetText(i));
      out.push_back(row);
    }
    return out;
  }
  // Int and Str decrypt with the fixture's cipher, which is keyed with kPassword. Rows of an Init
  // that got another password need a cipher keyed from the stored settings instead.
  int32_t Int(const CString& stored) { return db_.DecInt(stored.ToUtf8().c_str()); }
  CString Str(const CString& stored) { return db_.DecStr(stored.ToUtf8().c_str()); }
  // The text of a string id in a language; exactly one row must hold it.
  CString Text(const CString& stringId, int32_t language) {
    // The string id is stored in clear and the language encrypted, so the language is encrypted
    // here and ciphertext is compared with ciphertext. This relies on the cipher giving the same
    // text for the same value under one key.
    const std::vector<Row> rows = Select("SELECT Field4 FROM USysTable32 WHERE Field2=" + stringId.ToUtf8() +
                                         " AND Field3=" + db_.EncInt(language));
    EXPECT_EQ(rows.size(), 1u) << "string " << stringId.ToUtf8() << " language " << language;
    return rows.empty() ? CString() : Str(rows[0][0]);
  }
  // The total over the product's tables serves as a cheap fingerprint: the tests compare it before
  // and after a call that must write nothing. A new test database gives 0.
  int64_t AllRows() {
    int64_t n = 0;
    for (const Row& table : Select("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'USysTable%'")) {
      n += db_.Count(table[0].ToUtf8());
    }
    return n;
  }
  // Tells that the message is somewhere in the log, not which call wrote it. Where a test makes
  // several calls that can report the same text, a match may come from an earlier one.
  static bool Logged(const std::u16string& message) {
    for (const EventLogRecord& r : ReadEventLog()) {
      if (r.source == kSourceServiceTarnwick && r.message == message) return true;
    }
    return false;
  }
  // Reads one value from the 64-bit or the 32-bit registry view, as chosen by the flag in view. A
  // missing key and a missing value both give an empty vector, so a test that only compares two
  // results should also check that they are not empty.
  static std::vector<uint8_t> Value(const char16_t* name, REGSAM view) {
    HKEY key = nullptr;
    std::vector<uint8_t> data;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return data;
    // The first query asks only for the size, the second fills a buffer of that size.
    DWORD size = 0, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      data.resize(size);
      RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
      EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    }
    RegCloseKey(key);
    return data;
  }

  TestDatabase db_;
  ComPtr<IDBInit> init_;
};

TEST_F(DatabaseInit, WritesEveryBuiltInRowWithItsValues) {
  ASSERT_EQ(Init(), S_OK);
  EXPECT_TRUE(Logged(u"Запуск инициализации БД")) << "entries are written with logging off";
  EXPECT_TRUE(Logged(u"Инициализация БД успешно завершена"));

  // The server row is stored in clear, so its columns are compared as they are, while the tables
  // that follow need decrypting.
  const std::vector<Row> servers = Select("SELECT Field1,Field2,Field3,Field4 FROM USysTable14");
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0][1], u"gmb.example");
  EXPECT_EQ(servers[0][2], u"8080");
  EXPECT_EQ(servers[0][3], u"1");

  // The statement leaves out some columns, so an index in s does not follow the field number: s[4]
  // is Field6, s[5] is Field9, s[6] is Field13 and s[11] is Field19.
  const std::vector<Row> settings = Select(
      "SELECT Field2,Field3,Field4,Field5,Field6,Field9,Field13,Field14,Field15,Field16,Field17,Field19,Field20,"
      "Field21,Field22 FROM USysTable1");
  ASSERT_EQ(settings.size(), 1u);
  const Row& s = settings[0];
  EXPECT_EQ(s[0], u"");
  EXPECT_EQ(Int(s[1]), 0) << "the port list of one 0";
  EXPECT_EQ(Int(s[2]), 0) << "logging off";
  EXPECT_EQ(Int(s[3]), 0x02000000);
  EXPECT_EQ(Int(s[4]), 2);
  // A row id kept in clear: it ties the settings to the server row that Init wrote first, which is
  // why that row has to exist before the settings row.
  EXPECT_EQ(s[5], servers[0][0]) << "the server row just written";
  EXPECT_EQ(Int(s[6]), 2) << "Stop";
  EXPECT_EQ(db_.DecDouble(s[7].ToUtf8().c_str()), 0.0);
  // Dates are counted in days, so 1.0 / 24 / 60 allows one minute between the write and this
  // check.
  EXPECT_NEAR(db_.DecDouble(s[8].ToUtf8().c_str()), CurrentLocalDate(), 1.0 / 24 / 60) << "now";
  // The flag is a single encrypted byte. It starts at 0, so a Decrypt that wrote nothing would
  // fail the check; the default argument of -1 must arrive as 1.
  uint8_t safeSearch = 0;
  db_.cipher().Decrypt(s[9].ToUtf8().c_str(), &safeSearch, 1);
  EXPECT_EQ(safeSearch, 1);
  EXPECT_EQ(db_.DecShort(s[10].ToUtf8().c_str()), 1) << "Windows identification";
  EXPECT_EQ(s[11], u"");
  EXPECT_EQ(Int(s[12]), 0);
  EXPECT_EQ(s[13], u"");
  EXPECT_EQ(Int(s[14]), 0);
  // Init sets this on the object itself before it writes the settings row, so the status in memory
  // and the one in the database agree.
  EXPECT_EQ(manager().settings().filterStatus, Stop);

  struct Action {
    int32_t allow, log;
    const char16_t *english, *russian;
  };
  // In the order in which Init writes them. The rows are compared by position, so a reordering in
  // WriteActions shows up here.
  const Action actions[] = {{0, 0, u"Block", u"Блокировать без записи в журнал"},
                            {0, 1, u"Block and save", u"Блокировать и записать в журнал"},
                            {1, 0, u"Allow", u"Разрешить без записи в журнал"},
                            {1, 1, u"Allow and save", u"Разрешить и записать в журнал"}};
  const std::vector<Row> stored = Select("SELECT Field1,Field2,Field3,Field4,Field5 FROM USysTable5");
  ASSERT_EQ(stored.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(Int(stored[i][1]), actions[i].allow) << i;
    EXPECT_EQ(Int(stored[i][2]), actions[i].log) << i;
    EXPECT_EQ(Str(stored[i][3]), actions[i].english) << i;
    EXPECT_EQ(Str(stored[i][4]), actions[i].russian) << i;
  }
  // The id of the second action. The policy below must refer to this row, as Init hands the id
  // that WriteActions returned to WriteBuiltinPolicy.
  const CString blockAndSave = stored[1][0];

  // With SELECT *, p[n - 1] is Field n. Field4 and Field5 hold string ids, whose texts are looked
  // up under language 1 for Russian and 2 for English.
  const std::vector<Row> policies = Select("SELECT * FROM USysTable4");
  ASSERT_EQ(policies.size(), 1u);
  const Row& p = policies[0];
  const CString policyId = p[0];
  EXPECT_EQ(p[1], blockAndSave);
  EXPECT_EQ(p[2], blockAndSave);
  EXPECT_EQ(p[8], blockAndSave);
  EXPECT_EQ(Text(p[3], 1), u"Все запрещено");
  EXPECT_EQ(Text(p[3], 2), u"Block access");
  EXPECT_EQ(Text(p[4], 1),
            u"Доступ запрещен ко всем доменным адресам. Статистика запросов ведется. Режим фильтрации встроенный, "
            u"редактированию не подлежит.");
  EXPECT_EQ(Text(p[4], 2), u"Deny access to all URLs. Statistics are disabled. This is built-in policy and it's not editing.");
  // Field6 to Field17 and Field22, encrypted ints: DenyBanner, AllowCookies, Standard, (Field9),
  // ViewHtmlInfo, PostQuery, ProcessingURL, DynamicFiltration, ContentFiltering.
  const int flagColumns[] = {5, 6, 7, 9, 10, 11, 12, 13, 16, 21};
  const int32_t flags[] = {1, 1, 1, 1, 0, 1, 1, 1, 0, 1};
  for (size_t i = 0; i < std::size(flagColumns); ++i) {
    EXPECT_EQ(Int(p[flagColumns[i]]), flags[i]) << "Field" << flagColumns[i] + 1;
  }
  // Empty because Init clears newPolicyDefaults_ at its start. Without that, texts set earlier on
  // the same object would end up in the built-in policy.
  EXPECT_EQ(p[14], u"") << "no block-page text";
  EXPECT_EQ(p[15], u"") << "no redirect";
  EXPECT_EQ(Str(p[17]), u"{25D8A183-6F75-4F9E-9611-9D212E910A70}");
  EXPECT_EQ(Str(p[18]), u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(db_.DecShort(p[19].ToUtf8().c_str()), 0) << "online";
  EXPECT_EQ(db_.DecDouble(p[20].ToUtf8().c_str()), 0.0);

  EXPECT_EQ(Select("SELECT Field1 FROM USysTable9"), (std::vector<Row>{{policyId}})) << "the default policy";

  // Init writes the same week twice, as work times of the policy and as filter times. The work
  // times have the policy id in Field2, so their day, start and end sit one column further on.
  for (const std::string& times : {"SELECT Field3,Field4,Field5 FROM USysTable2 WHERE Field2=" + policyId.ToUtf8(),
                                   std::string("SELECT Field2,Field3,Field4 FROM USysTable25")}) {
    const std::vector<Row> week = Select(times);
    ASSERT_EQ(week.size(), 7u) << times;
    for (int day = 0; day < 7; ++day) {
      EXPECT_EQ(Int(week[day][0]), day) << times;
      EXPECT_EQ(Int(week[day][1]), 0) << times;
      // 24 * 60 * 60 = 86400 seconds, so each of the days 0 to 6 is covered from its start to its
      // end.
      EXPECT_EQ(Int(week[day][2]), 86400) << times;
    }
  }
  // Seven rows were already found for the built-in policy, so a total of seven means that no other
  // policy has work times.
  EXPECT_EQ(db_.Count("USysTable2"), 7);

  struct Port {
    int32_t port;
    const char16_t *ruName, *ruDescription, *enName, *enDescription;
  };
  // Listed in the order the rows are written, which is not by number: the receiving protocols come
  // first, then from 25 on the sending ones. The comparison goes by position.
  const Port ports[] = {
      {110, u"Прием/отправка: POP3", u"Прием почтовых сообщений через все почтовые программы\nпо протоколу POP3",
       u"Receiving/Sending: POP3", u"Receiving mail using POP3 protocol"},
      {109, u"Прием/отправка: POP2", u"Прием почтовых сообщений через все почтовые программы\nпо протоколу POP2",
       u"Receiving/Sending: POP2", u"Receiving mail using POP2 protocol"},
      {143, u"Прием/отправка: IMAP", u"Почтовые сообщения по протоколу IMAP", u"Receiving/Sending: IMAP",
       u"Receiving mail using IMAP protocol"},
      {220, u"Прием/отправка: IMAP3", u"Почтовые сообщения по протоколу IMAP3", u"Receiving/Sending: IMAP3",
       u"Receiving mail using IMAP3 protocol"},
      {406, u"Прием/отправка: IMSP", u"Почтовые сообщения по протоколу IMSP", u"Receiving/Sending: IMSP",
       u"Receiving mail using IMSP protocol"},
      {585, u"Прием/отправка: IMSP-1", u"Почтовые сообщения по протоколу IMSP-1", u"Receiving/Sending: IMSP-1",
       u"Receiving mail using IMSP-1 protocol"},
      {993, u"Прием/отправка: IMSP-2", u"Почтовые сообщения по протоколу IMSP-2", u"Receiving/Sending: IMSP-2",
       u"Receiving mail using IMSP-2 protocol"},
      {995, u"Прием/отправка: POP3S", u"Почтовые сообщения по протоколу POP3S", u"Receiving/Sending: POP3S",
       u"Receiving mail using POP3S protocol"},
      {25, u"Прием/отправка: SMTP", u"Отправка почтовых сообщений через все почтовые программы\nпо протоколу SMTP",
       u"Receiving/Sending: SMTP", u"Sending mail via SMTP"},
      {174, u"Прием/отправка: MAILQ", u"Отправка почтовых сообщений по протоколу MAILQ", u"Receiving/Sending: MAILQ",
       u"Sending mail via MAILQ"},
      {209, u"Прием/отправка: QMTP", u"Отправка почтовых сообщений по протоколу QMTP", u"Receiving/Sending: QMTP",
       u"Sending mail via QMTP"},
      {465, u"Прием/отправка: SMTPS", u"Отправка почтовых сообщений по протоколу SMTPS", u"Receiving/Sending: SMTPS",
       u"Sending mail via SMTPS"},
      {587, u"Прием/отправка: submission", u"submission", u"Receiving/Sending: submission", u"submission"},
  };
  const std::vector<Row> stored_ports = Select("SELECT Field2,Field3,Field4 FROM USysTable22");
  ASSERT_EQ(stored_ports.size(), std::size(ports));
  for (size_t i = 0; i < std::size(ports); ++i) {
    const Row& r = stored_ports[i];
    EXPECT_EQ(Int(r[0]), ports[i].port);
    EXPECT_EQ(Text(r[1], 1), ports[i].ruName);
    EXPECT_EQ(Text(r[2], 1), ports[i].ruDescription);
    EXPECT_EQ(Text(r[1], 2), ports[i].enName);
    EXPECT_EQ(Text(r[2], 2), ports[i].enDescription);
  }
  // The policy has 2 strings, a name and a description, and each of the 13 ports has 2 as well: 2
  // + 26 = 28 strings, in two languages 56 rows. A new built-in text changes this sum.
  EXPECT_EQ(db_.Count("USysTable32"), 2 * (2 + 2 * 13)) << "every text in two languages, nothing more";

  const std::vector<Row> restrictions = Select("SELECT Field2,Field3,Field4,Field5,Field6,Field7,Field8 FROM USysTable33");
  ASSERT_EQ(restrictions.size(), 1u);
  EXPECT_EQ(restrictions[0][0], policyId);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(Int(restrictions[0][i]), 0) << "no policy values in the hive";
  // OpenDatabaseForInit drops any login when it opens the database, and Init does not set one up.
  EXPECT_FALSE(manager().LoggedIn());
}

TEST_F(DatabaseInit, StoresTheSettingsSoThatEveryObjectReadsTheDatabase) {
  // The fixture has stored settings of its own, so values are present before Init runs. Finding
  // some afterwards would prove nothing; they must differ from these.
  const std::vector<uint8_t> oldMaterial = Value(kKeyMaterialValueName, KEY_WOW64_64KEY);
  ASSERT_EQ(Init(), S_OK);
  for (const char16_t* name : {kKeyMaterialValueName, kSettingsValueName}) {
    const std::vector<uint8_t> stored = Value(name, KEY_WOW64_64KEY);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(Value(name, KEY_WOW64_32KEY), stored) << "both views";
  }
  // The 16 bytes of the GUID that Init creates as key material.
  EXPECT_EQ(Value(kKeyMaterialValueName, KEY_WOW64_64KEY).size(), 16u);
  EXPECT_NE(Value(kKeyMaterialValueName, KEY_WOW64_64KEY), oldMaterial) << "fresh key material";

  // What every object does: load the settings, key a cipher with them, read the rows.
  DatabaseSettingsStore settings;
  // Goes through the registry alone and takes nothing from init_, so it proves that what Init
  // stored is enough to find the database and derive its keys.
  ASSERT_TRUE(settings.Load());
  const DatabaseSettings loaded = settings.Get();
  EXPECT_EQ(loaded.databasePath, CString::FromUtf8(db_.path()));
  CFieldCipher cipher;
  ASSERT_TRUE(loaded.KeyCipher(cipher));
  const std::vector<Row> actions = Select("SELECT Field4 FROM USysTable5");
  ASSERT_FALSE(actions.empty());
  EXPECT_EQ(cipher.DecryptStr(actions[1][0].ToUtf8().c_str()), u"Block and save");

  // And a login on another object reaches it.
  IAuthorize* login = nullptr;
  ASSERT_EQ(CreateComObject<CManager>(IID_IAuthorize, reinterpret_cast<void**>(&login), testing_support::Services()),
            S_OK);
  CComBSTR user(u"S-1-5-21-10-20-30-1001"), id(kGui);
  BOOL accepted = 0;
  EXPECT_EQ(login->Authorize(user, id, &accepted), S_OK);
  EXPECT_NE(accepted, 0);
  // These two values were given to Init as arguments. That the second object has them shows that
  // its login decrypted the settings row and followed its server id.
  EXPECT_EQ(static_cast<CManager*>(login)->settings().locality, 2);
  EXPECT_EQ(static_cast<CManager*>(login)->settings().serverAddress, u"gmb.example");
  login->Release();
}

TEST_F(DatabaseInit, ASecondInitIsRefusedAndChangesNothing) {
  ASSERT_EQ(Init(), S_OK);
  const int64_t rows = AllRows();
  const std::vector<uint8_t> material = Value(kKeyMaterialValueName, KEY_WOW64_64KEY);
  // The server row of the first Init already makes the first emptiness test fail. The refusal
  // comes long before the registry is written, so the key material that reads the existing rows
  // must stay as it was.
  EXPECT_EQ(Init(), E_FAIL);
  EXPECT_TRUE(Logged(kNotEmpty));
  EXPECT_EQ(AllRows(), rows);
  EXPECT_EQ(Value(kKeyMaterialValueName, KEY_WOW64_64KEY), material);
}

TEST_F(DatabaseInit, ADatabaseWithOnlyASettingsRowIsRefusedAfterTheServerRowWasRolledBack) {
  // Leaves the server table empty, so Init passes its first emptiness test, writes the server row
  // and is stopped only by the second test, on the settings row. This is the case in which a
  // refusal has something to roll back.
  db_.AddSettingsRow(2);
  EXPECT_EQ(Init(), E_FAIL);
  EXPECT_TRUE(Logged(kNotEmpty));
  EXPECT_EQ(db_.Count("USysTable14"), 0) << "the server row written before the test is gone";
  EXPECT_EQ(AllRows(), 1);
}

TEST_F(DatabaseInit, OnlyTheExactInstallerCodeIsAccepted) {
  // Near misses: the right code in lower case, with a trailing blank, and with its last character
  // cut off; then an empty code and a valid id of another kind. None may pass through case
  // folding, trimming or a prefix comparison.
  const char16_t* refused[] = {u"f2a86c1b-7d3e-4e95-9c40-1b6e7a2f8d35", u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D35 ",
                               u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D3", u"", kGui};
  for (const char16_t* code : refused) {
    InitArgs args;
    args.code = code;
    EXPECT_EQ(Init(args), E_FAIL) << CString(code).ToUtf8();
  }
  EXPECT_TRUE(Logged(u"Ошибка авторизации инсталятора"));
  InitArgs none;
  // A null code takes its own way out of Init, before the comparison and without a message of its
  // own, so only the result and the row count can be checked.
  none.code = nullptr;
  EXPECT_EQ(Init(none), E_FAIL);
  EXPECT_EQ(AllRows(), 0);

  // The code is a setting.
  SetSetting(settings::kInstallerCode, kGui);
  InitArgs own;
  own.code = kGui;
  // The same object refused kGui a moment ago, so Init has to read the setting anew on each call.
  EXPECT_EQ(Init(own), S_OK);
}

TEST_F(DatabaseInit, APasswordTheRegistryCannotCarryIsRefusedBeforeAnythingIsWritten) {
  const std::vector<uint8_t> settings = Value(kSettingsValueName, KEY_WOW64_64KEY);
  struct Case {
    CString password;
    bool null;
  };
  // The empty and the null password stop at the check for an empty key. The long ones must be
  // stopped by SetKey or EncryptSettingsText, both of which run before the database is opened. 371
  // characters is the shortest length refused; 2000 is far beyond it.
  const Case cases[] = {{u"", false}, {u"", true}, {CString(std::u16string(371, u'p')), false},
                        {CString(std::u16string(2000, u'p')), false}};
  for (const Case& c : cases) {
    InitArgs args;
    args.password = c.password;
    args.nullPassword = c.null;
    EXPECT_EQ(Init(args), E_FAIL) << c.password.GetLength();
    EXPECT_EQ(AllRows(), 0) << c.password.GetLength();
  }
  EXPECT_TRUE(Logged(kPasswordNotSet));
  EXPECT_EQ(Value(kSettingsValueName, KEY_WOW64_64KEY), settings) << "the registry is untouched";
}

TEST_F(DatabaseInit, TheLongestPasswordTheRegistryCarriesIsAccepted) {
  InitArgs args;
  // One character below the shortest refused length, 371, so the two tests pin the limit from both
  // sides. Any change to the layout or size of the stored settings moves it and has to be matched
  // in both.
  args.password = CString(std::u16string(370, u'p'));
  ASSERT_EQ(Init(args), S_OK);
  EXPECT_EQ(Value(kSettingsValueName, KEY_WOW64_64KEY).size(), 1017u);
}

TEST_F(DatabaseInit, ArgumentsReachTheirColumns) {
  struct Case {
    BOOL safeSearch;
    uint8_t stored;
    LONG locality;
  };
  // The flag is stored as 1 when the low 16 bits of the argument are all ones, the pattern of
  // VARIANT_TRUE: both -1 and 0x0000FFFF qualify. A plain 1 does not and is stored as 0, so the
  // argument is not tested for being non-zero.
  const Case cases[] = {{-1, 1, 1}, {1, 0, 2}, {0x0000FFFF, 1, 2}, {0, 0, 7}};
  for (const Case& c : cases) {
    // Each case needs a database of its own, since Init refuses one that already has rows. It must
    // exist before Init is called, because Init finds the database through the path in the
    // registry.
    TestDatabase db(kPassword);
    InitArgs args;
    args.safeSearch = c.safeSearch;
    args.locality = c.locality;
    args.server = CString(std::u16string(600, u'a'));
    IDBInit* init = nullptr;
    ASSERT_EQ(CreateComObject<CManager>(IID_IDBInit, reinterpret_cast<void**>(&init), testing_support::Services()),
              S_OK);
    CComBSTR code(kInstaller), password(kPassword), server(args.server.str());
    ASSERT_EQ(init->Init(nullptr, code.m_str, nullptr, nullptr, c.locality, password.m_str, server.m_str, 1, c.safeSearch),
              S_OK);
    init->Release();
    const std::vector<std::string> row = db.StoredRow("USysTable1");
    // Starts at 9, a value no case expects, so a Decrypt that left the byte alone could not pass
    // for a stored 0 or 1.
    uint8_t safeSearch = 9;
    // StoredRow counts from 0: row[15] is Field16, the safe-search flag, and row[5] is Field6, the
    // locality.
    db.cipher().Decrypt(row[15].c_str(), &safeSearch, 1);
    EXPECT_EQ(safeSearch, c.stored) << c.safeSearch;
    EXPECT_EQ(db.DecInt(row[5].c_str()), c.locality);
    // 600 characters go in and 511 are kept: an over-long address is shortened and Init still
    // succeeds.
    EXPECT_EQ(db.StoredRow("USysTable14")[1], std::string(511, 'a')) << "the address is cut";
  }
}

TEST_F(DatabaseInit, TheInstallingAccountsPolicyValuesSeedTheRestrictions) {
  const CString sid(GetCurrentUserSid().ToString());
  // Windows lets no key be created directly under HKEY_USERS, so a hive has to be loaded under the
  // account's SID before the lambda below can create keys in it.
  ASSERT_EQ(RegLoadKeyW(HKEY_USERS, sid.GetString(), u""), ERROR_SUCCESS);
  const CString base = sid + u"\\Software\\";
  auto set = [&](const char16_t* key, const char16_t* name, DWORD value) {
    HKEY k = nullptr;
    // A failed ASSERT leaves only this lambda and not the test, and needs it to return void. The
    // test then goes on and fails at the comparison of the columns.
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, (base + key).GetString(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
  };
  set(u"Microsoft\\Windows\\CurrentVersion\\Policies\\System", u"DisableTaskMgr", 1);
  set(u"Microsoft\\Windows\\CurrentVersion\\Policies\\System", u"DisableRegistryTools", 1);
  set(u"Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", u"NoFind", 1);
  set(u"Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer", u"NoStartMenuNetworkPlaces", 3);
  set(u"Policies\\Microsoft\\Windows\\System", u"DisableCMD", 2);
  // Each value must equal the one that means "set" for its name; being non-zero is not enough.
  // DisableCMD with 2 gives 1, while NoStartMenuNetworkPlaces with 3 and DisableRegistryTools with
  // 1 give 0. Control panel has no value here and gives 0 too.
  ASSERT_EQ(Init(), S_OK);
  const std::vector<Row> row = Select("SELECT Field3,Field4,Field5,Field6,Field7,Field8 FROM USysTable33");
  ASSERT_EQ(row.size(), 1u);
  // task manager, registry editor (1 is not its "set"), control panel, run, search, network.
  const int32_t expected[] = {1, 0, 0, 1, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Int(row[0][i]), expected[i]) << "Field" << i + 3;
}

TEST_F(DatabaseInit, ADatabasePathThatDoesNotFitIsRefused) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  // 260 characters need 261 with the terminating zero, one more than a MAX_PATH buffer holds. The
  // size given to RegSetValueExW is in bytes and includes the zero: 261 * 2 = 522.
  const std::u16string path(260, u'x');
  RegSetValueExW(key, kDbValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * 2));
  RegCloseKey(key);
  EXPECT_EQ(Init(), E_FAIL);
  EXPECT_TRUE(Logged(u"Ошибка чтения из реестра значения пути к БД"));
  EXPECT_EQ(init_->InitGroup(), E_FAIL) << "the same read";
}

// The catalogue as it must read back: type names, content types and each extension's type
// and descriptions.
struct FileType {
  const char16_t *russian, *english;
  int32_t contentType;
};
// The order matters twice: Extension::type is an index into this table, and the rows are expected
// with the ids 1 to 5 in the same order. Index 4, Applications, thus belongs to the row with id 5.
constexpr FileType kTypes[] = {{u"Видео", u"Video", 4},
                               {u"Музыка", u"Music", 3},
                               {u"Архивы", u"Archives", 7},
                               {u"Торренты", u"Torrents", 8},
                               {u"Программы", u"Applications", 6}};
struct Extension {
  const char16_t* text;
  int type;  // index into kTypes
  const char16_t *russian, *english;
};
// In the order of the stored rows, which is not grouped by type: three of type 4 stand before the
// archives, and EXE and COM of the same type at the very end. An entry inserted out of place
// shifts every comparison after it.
constexpr Extension kExtensions[] = {
    {u"AVI", 0, u"Наиболее популярный формат видео файлов (различного рода\nвидеоматериалы: фильмы, видеозаписи и т.д.).",
     u"Popular video format files"},
    {u"WMV", 0, u"Формат видео или аудио-файлов сжатых с помощью компрессии\nWindows Media.",
     u"Windows Media video format files"},
    {u"MOV", 0, u"Формат файла QuickTime для создания, редактирования,\nпубликации и просмотра мультимедийных файлов.",
     u"QuickTime video format files"},
    {u"FLV", 0, u"Формат флэш-совместимых видео-файлов, используемый для\nпередачи видео через Интернет.",
     u"Adobe Flash video format files"},
    {u"MPG", 0, u"Формат сжатия видео-файлов MPEG-2.", u"Compression format of video files MPEG-2."},
    {u"MPEG", 0, u"Формат сжатия видео-файлов MPEG-2.", u"Compression format of video files MPEG-2."},
    {u"MP4", 0, u"Формат сжатия видео-файлов MPEG-4.", u"Compression format of video files MPEG-4."},
    {u"VOB", 0, u"Формат сжатия видео-файлов MPEG-2.", u"Compression format of video files MPEG-2."},
    {u"MKV", 0, u"Формат сжатия видео-файлов Matroska (Матрёшка).", u"Compression format of video files Matroska."},
    {u"MP3", 1, u"Самый популярный формат аудиофайлов (музыкальных,\nзвуковых) широко распространенный в Интернете.",
     u"Popular format for audio files."},
    {u"WMA", 1, u"Лицензируемый формат файла для хранения и трансляции\nаудио- и музыкальной информации.",
     u"Licensed file format."},
    {u"OGG", 1, u"Стандарт на формат аудио, музыкальных файлов, не имеющий\nпатентных или лицензионных ограничений.",
     u"Standard for the format of audio and music files"},
    {u"DLL", 4, u"Файлы динамических библиотек, используемые приложениями.",
     u"Files are dynamic libraries used by applications."},
    {u"MSI", 4, u"Инсталлятор Microsoft Windows содержит сценарий для\nустановки программы и установочные файлы.",
     u"Installer Microsoft Windows."},
    {u"OCX", 4, u"Повторно используемые элементы пользовательского интерфейса.", u"Reusable UI elements."},
    {u"RAR", 2, u"Файл или группа файлов, сжатых с использованием компрессии RAR.", u"RAR compression."},
    {u"ZIP", 2, u"Файл упакованный по алгоритму ZIP - наиболее популярной\nтехнологии сжатия (компрессии) файлов.",
     u"Files are packaged in ZIP algorithm."},
    {u"GZIP", 2, u"Файл упакованный по алгоритму DEFLATE.", u"Files are packaged in DEFLATE algorithm."},
    {u"7Z", 2, u"Файлы архивов - архив, созданный с помощью утилиты сжатия\n7-Zip.", u"Archive files - 7z."},
    {u"TAR", 2, u"Формат битового потока или файла архива, используемого\nв ОС Unix.", u"Archive files - TAR."},
    {u"LZH", 2, u"Свободный архиватор и соответствующий формат архивирования\nтекстовых файлов.", u"Archive files - LZH."},
    {u"ARJ", 2, u"Собственный формат MS-DOS архиватора ARJ.", u"Archive files - ARJ."},
    {u"ARC", 2, u"Стандартный формат сжатия (PC).", u"Archive files - ARC."},
    {u"JAR", 2, u"Сжатый пакетный файл классов и данных для Java-приложений.", u"Archive files - JAR."},
    {u"TORRENT", 3,
     u"Файлы содержат инструкции для P2P-клиентов BitTorrent,\nо том, где найти пути для загрузки определенных файлов.",
     u"Torrent files."},
    {u"EXE", 4, u"Расширение исполняемых файлов (исполняемая программа DOS\nили Windows или самораспаковывающийся архив).",
     u"Exe files."},
    {u"COM", 4, u"Программы - небольшие приложения, или системные\nутилиты/драйвера.", u"COM files."},
};

TEST_F(DatabaseInit, InitGroupAddsTheWholeCatalogueAfterInitsStrings) {
  ASSERT_EQ(Init(), S_OK);
  const int64_t stringsBefore = db_.Count("USysTable32");
  // Init's own strings end at this id, so the catalogue's can be told apart by a greater one.
  const CString lastStringId = Select("SELECT MAX(Field2) FROM USysTable32")[0][0];
  ASSERT_EQ(init_->InitGroup(), S_OK);
  EXPECT_FALSE(manager().LoggedIn());

  const std::vector<Row> types = Select("SELECT Field1,Field2,Field3 FROM USysTable19");
  ASSERT_EQ(types.size(), std::size(kTypes));
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    EXPECT_EQ(types[i][0], CString::FromUtf8(std::to_string(i + 1))) << "consecutive ids in the table's order";
    EXPECT_EQ(Text(types[i][1], 1), kTypes[i].russian);
    EXPECT_EQ(Text(types[i][1], 2), kTypes[i].english);
    EXPECT_EQ(Int(types[i][2]), kTypes[i].contentType);
  }
  const std::vector<Row> extensions = Select("SELECT Field2,Field3,Field4 FROM USysTable20");
  ASSERT_EQ(extensions.size(), std::size(kExtensions));
  for (size_t i = 0; i < std::size(kExtensions); ++i) {
    const Extension& e = kExtensions[i];
    // Compares with the id of the type row as it was read back, so the link between the tables is
    // checked and not just a number.
    EXPECT_EQ(extensions[i][0], types[e.type][0]) << CString(e.text).ToUtf8();
    EXPECT_EQ(Str(extensions[i][1]), e.text);
    EXPECT_EQ(Text(extensions[i][2], 1), e.russian);
    EXPECT_EQ(Text(extensions[i][2], 2), e.english);
  }
  // 5 type names and 27 extension descriptions make 32 strings, each in two languages: 64 rows
  // under 32 different ids.
  EXPECT_EQ(db_.Count("USysTable32"), stringsBefore + 64);
  EXPECT_EQ(db_.Count("USysTable32 WHERE Field2 > " + lastStringId.ToUtf8()), 64) << "new ids after Init's";
  EXPECT_EQ(Select("SELECT COUNT(DISTINCT Field2) FROM USysTable32 WHERE Field2 > " + lastStringId.ToUtf8())[0][0],
            u"32");

  // A second call adds a second set whose extensions point to its own types.
  ASSERT_EQ(init_->InitGroup(), S_OK);
  // This object was keyed by its own successful Init, so InitGroup does not look for an existing
  // catalogue and doubles it: 2 * 5 types and 2 * 27 extensions.
  EXPECT_EQ(db_.Count("USysTable19"), 10);
  EXPECT_EQ(db_.Count("USysTable20"), 54);
  // Extensions with an id above 27 belong to the second set, and types 1 to 5 to the first. A
  // match would mean that a new extension was tied to an old type.
  EXPECT_EQ(db_.Count("USysTable20 WHERE Field1 > 27 AND Field2 <= 5"), 0);
}

TEST_F(DatabaseInit, AFailingInitGroupLeavesNoCatalogueRowAndNoString) {
  ASSERT_EQ(Init(), S_OK);
  const int64_t rows = AllRows();
  // Makes the catalogue fail on its extension table, so the error reaches GuardInit, which rolls
  // back and returns its code. The dropped table was still empty, so its absence does not change
  // the count of AllRows.
  db_.Exec("DROP TABLE USysTable20");
  EXPECT_EQ(init_->InitGroup(), DB_E_ERRORSINCOMMAND);
  EXPECT_EQ(AllRows(), rows);
  EXPECT_FALSE(manager().LoggedIn());
}

TEST_F(DatabaseInit, InitGroupWithoutTheDatabaseKeyWritesNothing) {
  // Without an Init on this object, InitGroup takes the path that completes an earlier set-up, and
  // that requires a settings row which the stored settings can read. The database is empty, so it
  // refuses before it writes.
  EXPECT_EQ(init_->InitGroup(), E_FAIL);
  EXPECT_EQ(AllRows(), 0);
}

// The registry refuses to store "Settings", as a full disk or a damaged store would.
void RefuseSettingsInTheRegistry() {
  // The platform layer keeps the registry in a SQLite file, so a trigger there can make a single
  // value fail. Both INSERT and UPDATE are covered, because the fixture has already stored a value
  // of this name and either statement could replace it.
  sqlite3* registry = nullptr;
  ASSERT_EQ(sqlite3_open(state::StateFilePath("registry.db").c_str(), &registry), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(registry,
                         "CREATE TRIGGER refuse_settings BEFORE INSERT ON vals WHEN NEW.name='Settings'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                         "CREATE TRIGGER refuse_settings_update BEFORE UPDATE ON vals WHEN NEW.name='Settings'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(registry);
}

// The triggers stay in the file until they are dropped, so this has to run before any later Init
// that is expected to succeed.
void AllowSettingsInTheRegistry() {
  sqlite3* registry = nullptr;
  ASSERT_EQ(sqlite3_open(state::StateFilePath("registry.db").c_str(), &registry), SQLITE_OK);
  sqlite3_exec(registry, "DROP TRIGGER refuse_settings; DROP TRIGGER refuse_settings_update;", nullptr, nullptr,
               nullptr);
  sqlite3_close(registry);
}

TEST_F(DatabaseInit, SettingsThatCannotBeStoredLeaveNoCommittedRows) {
  RefuseSettingsInTheRegistry();
  // Init has written all its rows by the time the registry refuses the settings. As the commit
  // comes after that step, the rollback can still remove every one of them.
  EXPECT_EQ(Init(), E_FAIL);
  AllowSettingsInTheRegistry();
  EXPECT_TRUE(Logged(u"Ошибка записи имени администратора"));
  EXPECT_EQ(AllRows(), 0) << "rows that no stored settings read are rolled back";
  // Init clears databaseKeySet_ before it keys the cipher and sets it again only after the commit,
  // so a failure in between leaves the object unkeyed.
  EXPECT_EQ(init_->InitGroup(), E_FAIL) << "a failed Init keys nothing for InitGroup";
  EXPECT_EQ(AllRows(), 0);
  EXPECT_EQ(Init(), S_OK) << "the next Init finds the database empty";
}

// A fresh object completes a set-up whose Init committed: the catalogue under the keys of
// the stored settings, once.
TEST_F(DatabaseInit, InitGroupOnAFreshObjectCompletesACommittedInitOnce) {
  InitArgs other;
  // Differs from the fixture's password, so the catalogue can be readable later only if the fresh
  // object took its keys from the settings that Init stored. Int and Str cannot read these rows.
  other.password = u"Another password";
  ASSERT_EQ(Init(other), S_OK);
  const int64_t rows = AllRows();
  IDBInit* fresh = nullptr;
  ASSERT_EQ(CreateComObject<CManager>(IID_IDBInit, reinterpret_cast<void**>(&fresh), testing_support::Services()), S_OK);
  ComPtr<IDBInit> completing = ComPtr<IDBInit>::Adopt(fresh);
  ASSERT_EQ(completing->InitGroup(), S_OK);
  EXPECT_EQ(db_.Count("USysTable19"), 5);
  EXPECT_EQ(db_.Count("USysTable20"), 27);

  CFieldCipher databaseKeys;
  // The shared settings store that the objects work with, now holding the settings of the Init
  // above.
  ASSERT_TRUE(testing_support::Objects().databaseSettings.Get().KeyCipher(databaseKeys));
  const std::vector<Row> types = Select("SELECT Field3 FROM USysTable19");
  // The first type is Video, with content type 4.
  EXPECT_EQ(databaseKeys.DecryptValue<int32_t>(types[0][0].ToUtf8().c_str()), 4) << "the database's keys";

  const int64_t withCatalogue = AllRows();
  EXPECT_GT(withCatalogue, rows);
  // InitGroup does not mark the object as keyed, so a second call on it goes through the
  // completing path again and finds the catalogue.
  EXPECT_EQ(completing->InitGroup(), E_FAIL);
  EXPECT_TRUE(Logged(kNotEmpty));
  EXPECT_EQ(AllRows(), withCatalogue) << "never a second catalogue";
  // A refused second Init keys nothing either: the catalogue stays single.
  EXPECT_EQ(Init(), E_FAIL);
  // The first Init had keyed init_, which would let it add a second set. The refused Init cleared
  // that mark before it opened the database, so this call takes the completing path too.
  EXPECT_EQ(init_->InitGroup(), E_FAIL);
  EXPECT_EQ(AllRows(), withCatalogue);
}

TEST_F(DatabaseInit, InitGroupOnAFreshObjectRefusesSettingsThatDoNotReadTheDatabase) {
  ASSERT_EQ(Init(), S_OK);
  const int64_t rows = AllRows();
  // Settings of another installation.
  CFieldCipher cipher;
  const uint8_t material[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // Replaces the settings of the Init above in the registry. They are well formed and key a cipher
  // without error, so only the attempt to read the settings row can show that they belong to
  // another database.
  ASSERT_TRUE(StoreDbSettingsInRegistry(cipher, material, u"Not this database's password"));
  IDBInit* fresh = nullptr;
  // init_ would not do here: it was keyed by its own Init and would not consult the stored
  // settings at all.
  ASSERT_EQ(CreateComObject<CManager>(IID_IDBInit, reinterpret_cast<void**>(&fresh), testing_support::Services()), S_OK);
  EXPECT_EQ(fresh->InitGroup(), E_FAIL);
  fresh->Release();
  EXPECT_TRUE(Logged(kPasswordNotSet));
  EXPECT_EQ(AllRows(), rows);
}

TEST_F(DatabaseInit, UninstallWritesOnlyWhileTheSourceIsRegistered) {
  // Uninstall only reports, and reporting has no effect until the event source is registered. It
  // returns S_OK either way, so the log is the only place where the difference shows.
  EXPECT_EQ(init_->Uninstall(), S_OK);
  EXPECT_FALSE(Logged(u"Деинициализация БД успешно завершена"));
  // Init registers the source and leaves it registered, which is what lets the next Uninstall
  // write its entry.
  ASSERT_EQ(Init(), S_OK);
  EXPECT_EQ(init_->Uninstall(), S_OK);
  EXPECT_TRUE(Logged(u"Деинициализация БД успешно завершена"));
}

}  // namespace
