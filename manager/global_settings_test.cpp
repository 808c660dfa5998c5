// The global settings of the Manager: each round trip, the missing settings row, what is cut,
// what is refused; the server address, the action list, the last blocked address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/category_servers.h"
#include "manager/settings_session_fixture.h"
#include "platform/account.h"
#include "support/settings.h"
#include "testing/category_service.h"

namespace {

using testing_support::SetSetting;
using testing_support::SettingsSession;

// The low 16 bits are 0 and the high ones are not. A face that wrote only a 16-bit 0 into the BOOL
// would leave 0x7FFF0000, and the comparison with 0 would fail.
constexpr BOOL kUntouched = 0x7FFF0000;
// The Manager's own constant sits in an unnamed namespace, so the text is repeated here. The two
// must match character for character, since the missing-row test compares whole entries.
constexpr const char16_t* kNoSettingsRowEntry = u"Отсутствует запись в таблице настроек";

// Reads the settings row through the fixture's database and not through the Manager, so that a
// test sees what was stored and not what the object remembers.
class GlobalSettings : public SettingsSession {
 protected:
  // Field3 ... Field22 of the settings row, decrypted where the tests read them.
  int32_t StoredInt(const char* column) {
    const std::vector<std::string> row = db_.StoredRow("USysTable1");
    return db_.DecInt(row[Column(column)].c_str());
  }
  // The column as the row holds it, not decrypted. A test decrypts it itself or compares two
  // stored texts.
  std::string StoredText(const char* column) { return db_.StoredRow("USysTable1")[Column(column)]; }
  // The index of FieldN in "SELECT *": Field1 is the first.
  static size_t Column(const char* column) { return static_cast<size_t>(std::stoi(column + 5) - 1); }
};

TEST_F(GlobalSettings, VersionAndTheFixedAnswers) {
  LONG version = 0;
  INT kind = 0, ports = 0;
  ASSERT_EQ(manager_->GetVersionKV(&version, &kind), S_OK);
  EXPECT_EQ(version, kSettingsComponentVersion);
  EXPECT_EQ(kind, 6);
  // The same object through its older interface. The version is set back to 0 first, so that the
  // second answer cannot pass on the value left by the first.
  IManager* old = static_cast<IManager*>(&object());
  version = 0;
  EXPECT_EQ(old->get_VersionTRV(&version), S_OK);
  EXPECT_EQ(version, kSettingsComponentVersion);
  EXPECT_EQ(manager_->get_CountPorts(&ports), S_OK);
  EXPECT_EQ(ports, 99);
  // The count passed in is the 99 just answered. The null array is met with E_FAIL here, not with
  // the E_POINTER that GetVersionKV gives for a null.
  EXPECT_EQ(manager_->GetPorts(&ports, nullptr), E_FAIL);
  EXPECT_EQ(manager_->GetVersionKV(nullptr, &kind), E_POINTER);
}

TEST_F(GlobalSettings, DebugLogAndIdentificationModeRoundTrip) {
  BOOL logging = kUntouched;
  ASSERT_EQ(manager_->put_DebugLog(VARIANT_FALSE), S_OK);
  EXPECT_EQ(StoredInt("Field4"), 0);
  ASSERT_EQ(manager_->get_DebugLog(&logging), S_OK);
  EXPECT_EQ(logging, 0) << "written whole";
  ASSERT_EQ(manager_->put_DebugLog(VARIANT_TRUE), S_OK);
  EXPECT_EQ(StoredInt("Field4"), 1);
  logging = kUntouched;
  ASSERT_EQ(manager_->get_DebugLog(&logging), S_OK);
  EXPECT_EQ(logging, kBoolResultTrue);
  // VARIANT_TRUE is -1, so a plain 1 does not equal it and put_DebugLog stores 0. The row held 1
  // from the call before, which proves that the 0 was written.
  ASSERT_EQ(manager_->put_DebugLog(static_cast<VARIANT_BOOL>(1)), S_OK);
  EXPECT_EQ(StoredInt("Field4"), 0) << "only VARIANT_TRUE is true";

  UserIdentificationModes mode = WindowsIdentification;
  ASSERT_EQ(manager_->put_IdentificationMode(IPIdentification), S_OK);
  ASSERT_EQ(manager_->get_IdentificationMode(&mode), S_OK);
  EXPECT_EQ(mode, IPIdentification);
  // 65537 is 0x10001. Its low half is 1, so the column keeps 1 and the mode reads back as
  // WindowsIdentification.
  ASSERT_EQ(manager_->put_IdentificationMode(static_cast<UserIdentificationModes>(65537)), S_OK);
  ASSERT_EQ(manager_->get_IdentificationMode(&mode), S_OK);
  EXPECT_EQ(mode, WindowsIdentification) << "the column keeps the low 16 bits";
}

TEST_F(GlobalSettings, LocalityIsStoredAndAnsweredFromTheObject) {
  ASSERT_EQ(manager_->put_Locality(1), S_OK);
  EXPECT_EQ(StoredInt("Field6"), 1);
  // With the row gone, a read of the database could not answer 1. The value comes from the copy in
  // settings_, which put_Locality sets after its store has succeeded.
  RemoveSettingsRow();
  LONG locality = 0;
  ASSERT_EQ(manager_->get_Locality(&locality), S_OK);
  EXPECT_EQ(locality, 1) << "no database read";
}

TEST_F(GlobalSettings, PortsFillTheBlockUpToNinetyNine) {
  // One port more than the list may hold, so the same array serves the accepted count of 99 and
  // the refused count of 100.
  std::vector<INT> ports(100);
  for (INT i = 0; i < 100; ++i) ports[i] = 1000 + i;
  INT count = 99;
  ASSERT_EQ(manager_->PutPorts(&count, ports.data()), S_OK);
  EXPECT_EQ(count, 99);
  int32_t block[100] = {};
  // The column holds the whole block of 100 four-byte slots, 400 bytes, however few ports were
  // given. Port i lands in slot i, so the 99th port, 1098, is in slot 98.
  db_.cipher().Decrypt(StoredText("Field3").c_str(), block, sizeof block);
  EXPECT_EQ(block[0], 1000);
  EXPECT_EQ(block[98], 1098);
  EXPECT_EQ(block[99], 0) << "a 0 after the last port";
  // Kept as it is stored. The comparison at the end of the test shows that none of the refused
  // calls below wrote the column.
  const std::string stored = StoredText("Field3");

  // 100 ports would fill every slot and leave no 0 to end the list, so the count is refused with
  // an entry in the log.
  count = 100;
  EXPECT_EQ(manager_->PutPorts(&count, ports.data()), E_FAIL);
  EXPECT_TRUE(Logged(u"Слишком много портов"));
  // A negative count is below the limit and passes the first check; the second one refuses it,
  // with another code.
  count = -1;
  EXPECT_EQ(manager_->PutPorts(&count, ports.data()), E_INVALIDARG);
  // A positive count needs an array. A null one is refused before anything is copied from it.
  count = 3;
  EXPECT_EQ(manager_->PutPorts(&count, nullptr), E_INVALIDARG);
  EXPECT_EQ(manager_->PutPorts(nullptr, ports.data()), E_POINTER);
  EXPECT_EQ(StoredText("Field3"), stored);
}

TEST_F(GlobalSettings, ProxiesAreCutToTheColumnAndReadAfresh) {
  // Pointers to members let the HTTP and the HTTPS proxy go through the same steps; the column
  // names say where each pair is stored.
  struct Face {
    HRESULT (IManager2::*put)(BSTR, INT);
    HRESULT (IManager2::*get)(BSTR*, INT*);
    const char* address;
    const char* port;
  };
  const Face faces[] = {{&IManager2::PutHttpProxy, &IManager2::GetHttpProxy, "Field19", "Field20"},
                        {&IManager2::PutHttpsProxy, &IManager2::GetHttpsProxy, "Field21", "Field22"}};
  // 600 characters, of which the column keeps the first 511. The reader must answer the same 511.
  const CString longAddress(u'p', 600);
  for (const Face& f : faces) {
    CComBSTR address(longAddress.str());
    ASSERT_EQ((manager_->*f.put)(address, 3128), S_OK);
    EXPECT_EQ(db_.DecStr(StoredText(f.address).c_str()), longAddress.Left(511));
    EXPECT_EQ(StoredInt(f.port), 3128);
    BSTR read = nullptr;
    INT port = 0;
    ASSERT_EQ((manager_->*f.get)(&read, &port), S_OK);
    EXPECT_EQ(BstrText(read), longAddress.Left(511));
    EXPECT_EQ(port, 3128);
    // The text that a getter answers belongs to the caller, so each successful read here is
    // followed by its own free.
    SysFreeString(read);

    CComBSTR empty(u"");
    ASSERT_EQ((manager_->*f.put)(empty, 0), S_OK);
    EXPECT_EQ(StoredText(f.address), "") << "an empty address is an empty column";
    // Another object's change is what the next read sees.
    ComPtr<IManager2> other = OtherManager();
    CComBSTR proxy(u"proxy.test.invalid");
    // The second object changes the row only; nothing tells the first one. The read below sees the
    // new address because ReadProxy opens the row at every call and does not answer from
    // settings_.
    ASSERT_EQ((other.get()->*f.put)(proxy, 8080), S_OK);
    ASSERT_EQ((manager_->*f.get)(&read, &port), S_OK);
    EXPECT_EQ(BstrText(read), u"proxy.test.invalid");
    SysFreeString(read);
  }
  // This object last wrote the empty address. The other object's write went to the row and to its
  // own settings, and a read through ReadProxy does not refresh settings_.
  EXPECT_EQ(object().settings().httpProxyAddress, u"") << "what the row kept when this object wrote it";
}

TEST_F(GlobalSettings, EverySetterFailsOnAMissingSettingsRow) {
  RemoveSettingsRow();
  CComBSTR proxy(u"proxy.test.invalid");
  // Arguments that PutPorts accepts, so that the call gets past its checks and fails on the
  // missing row.
  INT count = 2, ports[] = {80, 443};
  struct Case {
    const char* what;
    HRESULT hr;
  };
  // The calls run while the array is being filled, in the order written, so all their entries are
  // in the log before the loops below look at it.
  const Case cases[] = {
      {"put_DebugLog", manager_->put_DebugLog(VARIANT_TRUE)},
      {"put_Locality", manager_->put_Locality(1)},
      {"put_IdentificationMode", manager_->put_IdentificationMode(IPIdentification)},
      {"PutPorts", manager_->PutPorts(&count, ports)},
      {"PutHttpProxy", manager_->PutHttpProxy(proxy, 3128)},
      {"PutHttpsProxy", manager_->PutHttpsProxy(proxy, 3128)},
      {"ChangeStatusFilter", manager_->ChangeStatusFilter(Stop, -1.0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hr, E_FAIL) << c.what;
  size_t entries = 0;
  // Each of the seven calls must leave exactly one entry with this whole text. The count is taken
  // before the reads below, which report other texts.
  for (const std::u16string& m : Errors()) entries += m == kNoSettingsRowEntry ? 1 : 0;
  EXPECT_EQ(entries, std::size(cases));
  // put_Locality returns before it touches settings_ when nothing was stored, so the fixture's
  // language 2 stays.
  EXPECT_EQ(object().settings().locality, 2) << "the object kept its language";
  EXPECT_EQ(object().settings().httpProxyAddress, u"");

  BSTR read = nullptr;
  INT port = 0;
  EXPECT_EQ(manager_->GetHttpProxy(&read, &port), E_FAIL);
  EXPECT_TRUE(Logged(u"Ошибка чтения настроек из БД"));
  CComBSTR server(u"other.test.invalid");
  // PutServerURL has its own text for the missing row. It differs from the setters' text only in
  // the last word.
  EXPECT_EQ(manager_->PutServerURL(server, 80), E_FAIL);
  EXPECT_TRUE(Logged(u"Отсутствует запись в таблице настройки"));
  // The one row is the fixture's server. The new address must not stay in the list when the
  // settings row cannot be changed with it.
  EXPECT_EQ(db_.Count("USysTable14"), 1) << "rolled back";
}

TEST_F(GlobalSettings, TheActionListFillsTheCapacityInTheLanguage) {
  // The flags differ from row to row so that mixed-up columns show: Field2 runs 1, 0, 1, 0 and
  // Field3 runs 0, 0, 1, 1. Field4 has the English text and Field5 the Russian one.
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    db_.Exec("INSERT INTO USysTable5(Field2,Field3,Field4,Field5) VALUES(" + db_.EncInt(i % 2) + "," +
             db_.EncInt(i > 2 ? 1 : 0) + "," + db_.Enc(CString::FromUtf8("english " + n)) + "," +
             db_.Enc(CString::FromUtf8("русский " + n)) + ")");
  }
  INT size = 0;
  ASSERT_EQ(manager_->get_SizeListAction(&size), S_OK);
  EXPECT_EQ(size, 4);
  ASSERT_EQ(manager_->get_SizeListPolicyAction(&size), S_OK);
  EXPECT_EQ(size, 4);

  _ACTION_INFO actions[5] = {};
  // On the way in the count is the capacity of the array, on the way out the number of records
  // filled. Two of the four rows are asked for.
  INT count = 2;
  ASSERT_EQ(manager_->GetListAction(&count, actions), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(BstrText(actions[0].m_description), u"русский 1") << "language 2 is not 0";
  EXPECT_EQ(actions[0].m_bAllow, 1);
  EXPECT_EQ(actions[1].m_bAllow, 0);
  EXPECT_EQ(actions[2].m_description, nullptr) << "nothing past the capacity";
  // GetListAction overwrites the records without freeing the texts they hold, so these must be
  // freed before the array is used again.
  for (INT i = 0; i < count; ++i) SysFreeString(actions[i].m_description);

  // put_Locality also changes the object's own copy of the language, and GetListAction picks the
  // column by that copy. The next list is therefore English without a new login.
  ASSERT_EQ(manager_->put_Locality(0), S_OK);
  // More room than there are rows: the count comes back as 4, and the fifth record is not written.
  count = 5;
  ASSERT_EQ(manager_->GetListPolicyAction(&count, actions), S_OK);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(BstrText(actions[3].m_description), u"english 4");
  EXPECT_EQ(actions[3].m_bMonitoring, 1);
  EXPECT_EQ(actions[0].m_bMonitoring, 0);
  for (INT i = 0; i < count; ++i) SysFreeString(actions[i].m_description);

  // A null array is accepted when no records are asked for, since the pointer is checked only for
  // a positive count.
  count = 0;
  ASSERT_EQ(manager_->GetListAction(&count, nullptr), S_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(GlobalSettings, AdministratorsAreRootAndTheMembersOfTheGroup) {
  BOOL admin = kUntouched;
  CComBSTR root(u"S-1-5-18"), nobody(account::SidForUid(65534)), nothing(u"not a SID");
  // The SID of LocalSystem stands for uid 0, which is an administrator by itself; membership in
  // the group is not looked up.
  ASSERT_EQ(manager_->isAdmin(root, &admin), S_OK);
  EXPECT_EQ(admin, -1);
  ASSERT_EQ(manager_->isAdmin(nobody, &admin), S_OK);
  EXPECT_EQ(admin, 0);
  // A text that names no account is an answer of 0 with S_OK, not an error.
  ASSERT_EQ(manager_->isAdmin(nothing, &admin), S_OK);
  EXPECT_EQ(admin, 0);
  // The group name is read from the settings at every call, so the same object answers differently
  // at once.
  SetSetting(settings::kAdministratorsGroup, u"nogroup");  // nobody's own group
  ASSERT_EQ(manager_->isAdmin(nobody, &admin), S_OK);
  EXPECT_EQ(admin, -1);
  // A group that does not exist has no members, so the account just accepted is nobody again.
  SetSetting(settings::kAdministratorsGroup, u"no-such-group");
  ASSERT_EQ(manager_->isAdmin(nobody, &admin), S_OK);
  EXPECT_EQ(admin, 0);
}

// The server list of these tests: the fixture's current row and one more.
class ServerAddress : public GlobalSettings {
 protected:
  void SetUp() override {
    // The base comes first: the insert needs its database, and the server id comes from its
    // object.
    GlobalSettings::SetUp();
    // The last value, 2, is the order that Servers() reports. It becomes 3 when a new address is
    // put in front.
    second_ = db_.Exec("INSERT INTO USysTable14(Field2,Field3,Field4) VALUES('second.test.invalid',8080,2)");
    current_ = object().settings().serverId;
  }
  struct Row {
    int64_t id;
    std::string address;
    int port;
    int order;
    // Compares all four fields, so two equal lists mean that no row was added, dropped, renumbered
    // or rewritten.
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> Servers() {
    std::vector<Row> rows;
    QEB::OLEDB::OLEDBRecordSet<CServerGmbAccessor> set(&db_.session());
    for (bool row = set.MoveFirst(); row; row = set.MoveNext() == S_OK) {
      rows.push_back({set.Field1.value, CString(set.Field2.value).ToUtf8(), set.Field3.value, set.Field4.value});
    }
    return rows;
  }
  // Field9 is read as a plain number, without the decryption that StoredInt does.
  int32_t CurrentServerId() { return std::stoi(db_.StoredRow("USysTable1")[Column("Field9")]); }
  HRESULT Put(const char16_t* address, INT port) {
    CComBSTR text(address);
    return manager_->PutServerURL(text, port);
  }
  // What GetServerURL answers an object.
  static std::pair<CString, INT> ServerUrl(IManager2* manager) {
    BSTR address = nullptr;
    INT port = 0;
    // EXPECT and not ASSERT: a fatal assertion can stand only in a function that returns nothing.
    EXPECT_EQ(manager->GetServerURL(&address, &port), S_OK);
    // The pair takes its own copy of the text before the BSTR is freed.
    std::pair<CString, INT> answer{BstrText(address), port};
    SysFreeString(address);
    return answer;
  }

  int64_t current_ = 0, second_ = 0;
};

TEST_F(ServerAddress, TheCurrentAddressInAnyCaseChangesNothing) {
  const std::vector<Row> before = Servers();
  EXPECT_EQ(Put(u"GMB.test.invalid", 80), S_OK);
  EXPECT_EQ(Servers(), before);
  EXPECT_EQ(ServerUrl(manager_), (std::pair<CString, INT>{u"gmb.test.invalid", 80}));
}

TEST_F(ServerAddress, AListedAddressBecomesTheCurrentServer) {
  const std::vector<Row> before = Servers();
  // Another case than the row's, and still the same server. The settings row now names the second
  // row, and the list stays as it was.
  ASSERT_EQ(Put(u"Second.Test.Invalid", 8080), S_OK);
  EXPECT_EQ(CurrentServerId(), second_);
  EXPECT_EQ(Servers(), before) << "no row added";
  EXPECT_EQ(object().settings().serverAddress, u"second.test.invalid") << "the row's own spelling";
}

TEST_F(ServerAddress, ANewAddressTakesTheCurrentRowAndTheOldOneKeepsItsPlace) {
  // The current row keeps its id and gets the new address, the old address moves to a row of its
  // own with order 2, and the second server goes from 2 to 3. The settings row need not change.
  ASSERT_EQ(Put(u"new.test.invalid", 443), S_OK);
  const std::vector<Row> after = Servers();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], (Row{current_, "new.test.invalid", 443, 1})) << "the current row, first";
  EXPECT_EQ(after[1].address, "gmb.test.invalid") << "the old address, at the place it had";
  EXPECT_EQ(after[1].order, 2);
  EXPECT_EQ(after[2], (Row{second_, "second.test.invalid", 8080, 3}));
  EXPECT_EQ(CurrentServerId(), current_);
  EXPECT_EQ(ServerUrl(manager_), (std::pair<CString, INT>{u"new.test.invalid", 443}));
}

TEST_F(ServerAddress, ANewAddressIsKeptWhenTheCurrentRowIsGone) {
  // The settings row now names a server that is no longer there, while the list still has the
  // second one. The address must get a new row, and the settings row its id.
  db_.Exec("DELETE FROM USysTable14 WHERE Field1=" + std::to_string(current_));
  ASSERT_EQ(Put(u"new.test.invalid", 443), S_OK);
  const std::vector<Row> after = Servers();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].address, "new.test.invalid");
  EXPECT_EQ(after[0].order, 1);
  EXPECT_EQ(after[1], (Row{second_, "second.test.invalid", 8080, 2}));
  EXPECT_EQ(CurrentServerId(), after[0].id) << "the settings row names the new row";
  // The next login finds its server.
  ComPtr<IManager2> other = OtherManager();
  EXPECT_EQ(ServerUrl(other.get()).first, u"new.test.invalid");
}

TEST_F(ServerAddress, BadAddressesAreRefusedAndLongOnesCut) {
  const std::vector<Row> before = Servers();
  EXPECT_EQ(Put(u"", 80), E_INVALIDARG);
  EXPECT_EQ(Put(u"x.test.invalid", -1), E_INVALIDARG);
  // 65536 is one past the largest port, and -1 one below the smallest number a port can be.
  EXPECT_EQ(Put(u"x.test.invalid", 65536), E_INVALIDARG);
  EXPECT_EQ(Servers(), before);
  const CString longAddress(u'a', 600);
  ASSERT_EQ(Put(longAddress.GetString(), 80), S_OK);
  EXPECT_EQ(Servers()[0].address.size(), 511u);
  const std::vector<Row> cut = Servers();
  // The stored address has 511 characters and the given one 600. They match only if the given one
  // is cut before it is compared; otherwise this call would add a row.
  ASSERT_EQ(Put(longAddress.GetString(), 80), S_OK) << "the same address, cut the same way";
  EXPECT_EQ(Servers(), cut);
  // An apostrophe ends a text literal in SQL, so the address must reach the column with it intact.
  ASSERT_EQ(Put(u"o'brien.test.invalid", 80), S_OK);
  EXPECT_EQ(Servers()[0].address, "o'brien.test.invalid");
}

TEST_F(ServerAddress, AnEmptyListIsAnError) {
  db_.Exec("DELETE FROM USysTable14");
  // A missing current row can be replaced, as tested above, but a list without any row is refused,
  // and the new address is not inserted into it.
  EXPECT_EQ(Put(u"new.test.invalid", 80), E_FAIL);
  EXPECT_TRUE(Logged(u"Отсутствует список адресов ГМБ"));
  EXPECT_EQ(db_.Count("USysTable14"), 0);
}

}  // namespace
