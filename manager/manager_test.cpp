/*
 * Exercises one COM object, CManager, in process: tests create it, log a module in through
 * Authorize, then check the result, the session, the settings read from the database and the event
 * log entries written. The ManagerLogin fixture supplies a database with one settings row pointing
 * at one server row, and tests alter those rows between logins, since a login reads them afresh.
 * Order matters for log checks: a new object's writer is unregistered until an accepted login
 * finds the logging switch on. The ManagerFaces tests need no login and cover interface lookup and
 * fixed answers.
 */
#include "manager/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "manager/module_login.h"
#include "platform/clock.h"
#include "platform/com_object.h"
#include "platform/event_log.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "support/database_settings.h"
#include "support/product_key.h"
#include "testing/category_service.h"
#include "testing/required.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kUserSid = u"S-1-5-21-10-20-30-1001";
// Letter case is part of an id: the manager compares ids exactly, so these must keep their mixed
// case to be recognised.
constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";
constexpr const char16_t* kFilter = u"3A7E91C2-5B04-4f6a-9E17-C61F0B7E4A93";
constexpr const char16_t* kServiceThread = u"8C2D5F17-E6A9-4b03-B7F4-2E9A61B3C47A";
constexpr const char16_t* kTray = u"B41F0A6E-93C7-4d2e-8A5B-7F3C29E1D046";
// Unlike the four ids above, this one is refused until the database's module list holds it.
constexpr const char16_t* kInit = u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D35";
// A module of some other installation, known only through the database's list.
constexpr const char16_t* kListedModule = u"0D2C1E9A-44B1-4c3e-8F00-112233445566";
// A preset with a non-zero upper half and a zero lower half. If a rejection wrote only 16 bits of
// the BOOL, the result would stay 0x7FFF0000 instead of 0 and the comparison would fail.
constexpr BOOL kUntouched = 0x7FFF0000;

// EXPECT is used since gtest's ASSERT macros return without a value and so can't stand in a
// function that returns one. Adopt takes over the reference made at creation; an extra one would
// keep the object alive when a test drops its pointer, and the release event would never be set.
ComPtr<IAuthorize> NewManager() {
  IAuthorize* manager = nullptr;
  EXPECT_EQ(CreateComObject<CManager>(IID_IAuthorize, reinterpret_cast<void**>(&manager), testing_support::Services()),
            S_OK);
  return ComPtr<IAuthorize>::Adopt(testing_support::Required(manager, "the Manager object"));
}

// Reaches state that no interface exposes, such as settings() and LoggedIn(). The downcast holds
// only for pointers from NewManager, which creates a CManager in this process.
CManager& Object(const ComPtr<IAuthorize>& manager) { return *static_cast<CManager*>(manager.get()); }

// The two results are independent: a refused module gives S_OK with 0, while an accepted module
// whose settings can't be read gives E_FAIL with kBoolResultTrue. Tests therefore check both.
struct Login {
  HRESULT hr;
  BOOL success;
};

Login LogIn(const ComPtr<IAuthorize>& manager, const CString& moduleId, const CString& sid = kUserSid) {
  CComBSTR user(sid.GetString());
  CComBSTR id(moduleId.str());
  // Both fields start at values no test expects, so an output that Authorize leaves alone shows up
  // as a failure.
  Login result{E_UNEXPECTED, kUntouched};
  result.hr = manager->Authorize(user, id, &result.success);
  return result;
}

// Reads the log anew at the call, so the result holds what has been written up to then, and
// filters it to one source.
std::vector<EventLogRecord> Entries(const std::u16string& source = kSourceServiceTarnwick) {
  std::vector<EventLogRecord> entries;
  for (const EventLogRecord& r : ReadEventLog()) {
    if (r.source == source) entries.push_back(r);
  }
  return entries;
}

// Matches the whole message, not a part of it, and looks only at the default source. It doesn't
// tell which login wrote the entry, so an earlier login in the same test can satisfy it.
bool Logged(const std::u16string& message) {
  for (const EventLogRecord& r : Entries()) {
    if (r.message == message) return true;
  }
  return false;
}

class ManagerLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Exec gives back the new row's id, which the settings row must carry for the login to find
    // its server. The server row therefore goes in first.
    serverRow_ = db_.Exec("INSERT INTO USysTable14(Field2,Field3,Field4) VALUES('gmb.test.invalid',8080,1)");
    db_.AddSettingsRow(2, static_cast<int32_t>(serverRow_));
  }
  // The replaced clock is shared by the process; left in place, it would freeze the time for later
  // tests.
  void TearDown() override { clock_source::SetUnixSecondsForTesting(nullptr); }

  // The value is pasted into the SQL as it stands, so it must already be a literal in stored form,
  // as EncInt or EncDouble return. There is no WHERE clause because the table holds a single row.
  void SetSettingsColumn(const char* column, const std::string& storedValue) {
    db_.Exec(std::string("UPDATE USysTable1 SET ") + column + "=" + storedValue);
  }
  void LoggingOn() { SetSettingsColumn("Field4", db_.EncInt(1)); }
  void ListModule(const CString& id) { db_.Exec("INSERT INTO USysTable11(Field1) VALUES(" + db_.Enc(id) + ")"); }
  // A manager logged in as GUI with its entries on, so that the next login's entries show.
  ComPtr<IAuthorize> LoggedInWithEntries() {
    // The switch has to be set before the login, which is when the manager reads it and registers
    // its writer.
    LoggingOn();
    ComPtr<IAuthorize> manager = NewManager();
    EXPECT_EQ(LogIn(manager, kGui).success, kBoolResultTrue);
    return manager;
  }

  TestDatabase db_;
  int64_t serverRow_ = 0;
};

TEST_F(ManagerLogin, FourBuiltInModulesLogInAndInitNeedsTheDatabaseList) {
  struct Case {
    const char16_t* id;
    bool accepted;
  };
  const Case cases[] = {{kGui, true}, {kFilter, true}, {kServiceThread, true}, {kTray, true}, {kInit, false}};
  for (const Case& c : cases) {
    // A new object for each id, so that no session left by the previous case can pass for an
    // acceptance.
    ComPtr<IAuthorize> manager = NewManager();
    const Login login = LogIn(manager, c.id);
    EXPECT_EQ(login.hr, S_OK);
    EXPECT_EQ(login.success, c.accepted ? kBoolResultTrue : 0) << "the whole BOOL is written";
    EXPECT_EQ(Object(manager).LoggedIn(), c.accepted);
  }
  ListModule(kInit);
  ComPtr<IAuthorize> manager = NewManager();
  EXPECT_EQ(LogIn(manager, kInit).success, kBoolResultTrue);
}

TEST_F(ManagerLogin, AnIdDifferingInTheCaseOfOneLetterIsAnotherModule) {
  // Differs from kGui in one letter: the last group starts with d95B instead of D95B.
  const CString lowered(u"6E0B3D94-1F8A-4c71-A2E6-d95B08F37C12");
  ComPtr<IAuthorize> manager = NewManager();
  EXPECT_EQ(LogIn(manager, lowered).success, 0);
  // The same object refused this id a moment ago and now accepts it, so the list is looked up at
  // each login and a refusal isn't remembered.
  ListModule(lowered);
  EXPECT_EQ(LogIn(manager, lowered).success, kBoolResultTrue) << "listed in that case";
  ListModule(kListedModule);
  EXPECT_EQ(LogIn(manager, kListedModule).success, kBoolResultTrue);
  // Exact case applies to listed ids too: the upper-case form is in the table, this lower-case one
  // isn't.
  EXPECT_EQ(LogIn(manager, u"0d2c1e9a-44b1-4c3e-8f00-112233445566").success, 0);
  EXPECT_EQ(LogIn(manager, u"").success, 0);
}

TEST_F(ManagerLogin, ARejectedLoginLeavesNoSessionAndNoFaceWorks) {
  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  IManager2* faces = nullptr;
  // The face is fetched during the session and kept past its end. The refusals below thus come
  // from the methods themselves, not from QueryInterface.
  ASSERT_EQ(manager->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&faces)), S_OK);
  EXPECT_EQ(faces->GetPorts(nullptr, nullptr), E_FAIL) << "retired, once logged in";

  const Login login = LogIn(manager, u"11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(login.hr, S_OK);
  EXPECT_EQ(login.success, 0);
  EXPECT_FALSE(Object(manager).LoggedIn());
  // Null output pointers get kNotLoggedIn here, so the login check comes before the arguments are
  // looked at.
  EXPECT_EQ(faces->get_CountPorts(nullptr), kNotLoggedIn);
  EXPECT_EQ(faces->GetGroup(1, nullptr), kNotLoggedIn);
  INT version = 0;
  BOOL critical = 0;
  BSTR url = nullptr;
  EXPECT_EQ(faces->GetUpdateTRV(&version, &critical, &url), kNotLoggedIn);
  faces->Release();
}

TEST_F(ManagerLogin, ModuleIdsNeverReachTheLog) {
  ListModule(kListedModule);
  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  EXPECT_EQ(LogIn(manager, kListedModule).success, kBoolResultTrue);
  EXPECT_EQ(LogIn(manager, u"11111111-2222-3333-4444-555555555555").success, 0);
  // Modules outside the built-in set appear in the log under a fingerprint, while built-in ones
  // appear under a short name such as GUI. The test computes the same fingerprint to find their
  // entries.
  const CString listed = ModuleFingerprint(kListedModule);
  // The helper's first login already leaves this entry: the writer is registered partway through
  // that login, in time for the success message.
  EXPECT_TRUE(Logged(u"Авторизация модуля \"GUI\" прошла успешно"));
  EXPECT_TRUE(Logged((u"Начало авторизации модуля \"" + listed + u"\"").str()));
  EXPECT_TRUE(Logged((u"Авторизация модуля \"" + listed + u"\" прошла успешно").str()));
  EXPECT_TRUE(Logged((u"Запрос авторизации модуля \"" + ModuleFingerprint(u"11111111-2222-3333-4444-555555555555") +
                      u"\" отклонён")
                         .str()));
  // Goes through the entire log, not just the manager's source, looking for the first eight
  // characters of each id so that a shortened id is caught as well.
  for (const EventLogRecord& r : ReadEventLog()) {
    EXPECT_EQ(r.message.find(u"0D2C1E9A"), std::u16string::npos) << text::ToUtf8Lossy(r.message);
    EXPECT_EQ(r.message.find(u"11111111"), std::u16string::npos) << text::ToUtf8Lossy(r.message);
    EXPECT_EQ(r.message.find(u"6E0B3D94"), std::u16string::npos) << text::ToUtf8Lossy(r.message);
  }
  for (const EventLogRecord& r : Entries()) {
    EXPECT_EQ(r.userSid, kUserSid) << "the login's entries carry the login's user";
  }
}

TEST_F(ManagerLogin, MissingAndReadOnlyDatabaseFilesFailBeforeAnyConnection) {
  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  // Only the file mode changes; the rows would still allow the login. The failure must therefore
  // come from the check on the file, and it has to end the session opened by the helper.
  ASSERT_EQ(chmod(db_.path().c_str(), 0444), 0);
  Login login = LogIn(manager, kGui);
  EXPECT_EQ(login.hr, E_FAIL);
  EXPECT_EQ(login.success, 0);
  EXPECT_FALSE(Object(manager).LoggedIn()) << "the earlier session is gone too";
  EXPECT_TRUE(Logged(u"Запись в файл БД запрещена"));

  // Write permission returns before the file is moved, so the second failure has the missing file
  // as its only cause.
  ASSERT_EQ(chmod(db_.path().c_str(), 0640), 0);
  ASSERT_EQ(rename(db_.path().c_str(), (db_.path() + ".moved").c_str()), 0);
  login = LogIn(manager, kGui);
  EXPECT_EQ(login.hr, E_FAIL);
  EXPECT_EQ(login.success, 0);
  EXPECT_TRUE(Logged(u"БД отсутствует или повреждена"));
  ASSERT_EQ(rename((db_.path() + ".moved").c_str(), db_.path().c_str()), 0);
}

// Here the module is a valid one and the file is in order, but the stored database settings yield
// no password. Unlike a failure to read the settings row, this leaves success at 0 and no session.
TEST_F(ManagerLogin, APasswordThatDoesNotDecryptFailsTheLoginAndClosesTheSession) {
  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKeyPath, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
            ERROR_SUCCESS);
  const char garbage[] = "AAAA";
  RegSetValueExW(key, kSettingsValueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(garbage), sizeof garbage);
  RegCloseKey(key);
  // The registry value alone changes nothing for the running process; Load brings it into the
  // shared settings object. It succeeds even with this value, so the error appears only when the
  // login sets the password.
  ASSERT_TRUE(testing_support::Objects().databaseSettings.Load());

  const Login login = LogIn(manager, kGui);
  EXPECT_EQ(login.hr, E_FAIL);
  EXPECT_EQ(login.success, 0);
  EXPECT_FALSE(Object(manager).LoggedIn());
  EXPECT_TRUE(Logged(u"Криптографическая ошибка при установке пароля."));
  // The same error is logged twice: first by itself, then as the tail of a message about the login
  // as a whole.
  EXPECT_TRUE(Logged(u"Криптографическая ошибка во время авторизации модуля: Криптографическая ошибка при установке "
                     u"пароля."));
}

TEST_F(ManagerLogin, AcceptedModuleWithoutASettingsRowStaysLoggedInWithAFailure) {
  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  db_.Exec("DELETE FROM USysTable1");
  // The module is accepted before the settings are read, so the failed read turns hr into E_FAIL
  // but leaves success and the session standing.
  const Login login = LogIn(manager, kTray);
  EXPECT_EQ(login.hr, E_FAIL);
  EXPECT_EQ(login.success, kBoolResultTrue);
  EXPECT_TRUE(Object(manager).LoggedIn());
  EXPECT_TRUE(Logged(u"Ошибка чтения настроек из БД"));
  EXPECT_TRUE(Logged(u"Ошибка чтения параметров при авторизации клиента \"TRAY\"."));
}

TEST_F(ManagerLogin, AcceptedModuleWhoseServerRowIsMissingFails) {
  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  // The settings row still names the deleted server's id, so the settings read works and the
  // lookup of the server address is what fails.
  db_.Exec("DELETE FROM USysTable14");
  const Login login = LogIn(manager, kFilter);
  EXPECT_EQ(login.hr, E_FAIL);
  EXPECT_EQ(login.success, kBoolResultTrue);
  EXPECT_TRUE(Logged(u"Ошибка чтения адреса сервера ГМБ"));
}

TEST_F(ManagerLogin, LoadsTheSettingsRowAndTheCurrentServer) {
  // Gives the two proxies different hosts and ports, so that swapped columns would be noticed. The
  // locality and server values checked below come from SetUp instead.
  db_.Exec("UPDATE USysTable1 SET Field19=" + db_.Enc(u"proxy.test") + ",Field20=" + db_.EncInt(3128) +
           ",Field21=" + db_.Enc(u"secure.test") + ",Field22=" + db_.EncInt(3129) + ",Field5=" + db_.EncInt(0x02010000) +
           ",Field13=" + db_.EncInt(Stop));
  ComPtr<IAuthorize> manager = NewManager();
  ASSERT_EQ(LogIn(manager, kGui).hr, S_OK);
  const ManagerSettings& s = Object(manager).settings();
  EXPECT_EQ(s.locality, 2);
  EXPECT_EQ(s.version, 0x02010000);
  EXPECT_EQ(s.filterStatus, Stop);
  EXPECT_EQ(s.serverId, serverRow_);
  EXPECT_EQ(s.serverAddress, u"gmb.test.invalid");
  EXPECT_EQ(s.serverPort, 8080);
  EXPECT_EQ(s.httpProxyAddress, u"proxy.test");
  EXPECT_EQ(s.httpProxyPort, 3128);
  EXPECT_EQ(s.httpsProxyAddress, u"secure.test");
  EXPECT_EQ(s.httpsProxyPort, 3129);
}

TEST_F(ManagerLogin, CountsThePauseDownToTheLoginWithoutWritingIt) {
  // Being constexpr, it can be read in the lambda below without a capture, which leaves the lambda
  // convertible to a plain function pointer.
  constexpr int64_t kNow = 1700000000;
  clock_source::SetUnixSecondsForTesting([] { return kNow; });
  DATE now = 0;
  ASSERT_TRUE(DateFromUnixTime(kNow, &now));
  struct Case {
    double pause;
    double secondsBefore;
    double left;
  };
  // Elapsed time is rounded to whole seconds, then cut to whole minutes. 659.4 s becomes 659 s, or
  // 10 minutes, leaving 20 of 30; 659.6 s becomes 660 s, or 11 minutes, leaving 19. Two hours
  // exceed the pause, so the rest stops at 0 and doesn't go negative. A pause of 0 stays 0.
  const Case cases[] = {
      {30.0, 10 * 60 + 59.4, 20.0},
      {30.0, 10 * 60 + 59.6, 19.0},
      {30.0, 2 * 3600, 0.0},
      {0.0, 2 * 3600, 0.0},
  };
  for (const Case& c : cases) {
    // A DATE counts days, hence the division by 86400 seconds.
    const DATE statusTime = now - c.secondsBefore / 86400.0;
    SetSettingsColumn("Field14", db_.EncDouble(c.pause));
    SetSettingsColumn("Field15", db_.EncDouble(statusTime));
    ComPtr<IAuthorize> manager = NewManager();
    ASSERT_EQ(LogIn(manager, kGui).hr, S_OK);
    const ManagerSettings& s = Object(manager).settings();
    EXPECT_DOUBLE_EQ(s.pauseMinutes, c.left) << c.secondsBefore;
    // The remaining minutes are counted from the login, so the start moves to now along with them;
    // keeping the old start would subtract the elapsed time again. With no pause set, the stored
    // time is kept, as the last case shows.
    EXPECT_DOUBLE_EQ(s.statusTime, c.pause > 0.0 ? now : statusTime) << "a pause restarts at the login";
    // Index 13 is Field14, the pause column, since the row counts from 0. The countdown lives in
    // the object alone, so a later login starts again from the stored pause and time.
    const std::vector<std::string> row = db_.StoredRow("USysTable1");
    EXPECT_EQ(db_.DecDouble(row[13].c_str()), c.pause) << "the row keeps the pause as it was set";
  }
}

TEST_F(ManagerLogin, TheLoggingSwitchTurnsTheProcessWriterOnAndOff) {
  LoggingOn();
  ComPtr<IAuthorize> manager = NewManager();
  ASSERT_EQ(LogIn(manager, kGui).hr, S_OK);
  EXPECT_TRUE(Object(manager).EventLog().IsRegistered());
  EXPECT_TRUE(testing_support::Objects().processEventLog.IsRegistered());

  // The second login uses the same object, so it has to undo the registration made by the first,
  // both for its own writer and for the one shared by the process.
  SetSettingsColumn("Field4", db_.EncInt(0));
  ASSERT_EQ(LogIn(manager, kGui).hr, S_OK);
  EXPECT_FALSE(Object(manager).EventLog().IsRegistered());
  EXPECT_FALSE(testing_support::Objects().processEventLog.IsRegistered());
}

// The login is a rejected one: an accepted login could register the writer on its way and leave a
// success entry.
TEST_F(ManagerLogin, TheFirstLoginOfANewObjectIsNotLogged) {
  ComPtr<IAuthorize> manager = NewManager();
  ASSERT_EQ(LogIn(manager, u"11111111-2222-3333-4444-555555555555").success, 0);
  EXPECT_TRUE(Entries().empty()) << "a new object's writer is not registered";
}

TEST(ManagerFaces, AnswersItsFourFacesAndRefusesTheOthers) {
  ComPtr<IAuthorize> manager = NewManager();
  // The four faces are IAuthorize, IManager2, IManager and IDBInit; the other two are the COM base
  // interfaces. A successful query adds a reference, which the loop gives back.
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &IID_IAuthorize, &IID_IManager2, &IID_IManager, &IID_IDBInit}) {
    IUnknown* face = nullptr;
    EXPECT_EQ(manager->QueryInterface(*iid, reinterpret_cast<void**>(&face)), S_OK) << GuidToRegistryString(*iid);
    if (face != nullptr) face->Release();
  }
  IUnknown* face = nullptr;
  EXPECT_EQ(manager->QueryInterface(IID_IFilter2, reinterpret_cast<void**>(&face)), E_NOINTERFACE);
  EXPECT_EQ(face, nullptr);
}

TEST(ManagerFaces, BeforeALoginNothingIsServedAndTheRetiredStayRetiredAfter) {
  ComPtr<IAuthorize> manager = NewManager();
  CManager& object = Object(manager);
  EXPECT_EQ(object.GetGroup(1, nullptr), kNotLoggedIn);
  // Passes through GetVersionKV, which supplies the login check; the null pointer isn't reached.
  // This old-face method is thus a live one, unlike its retired neighbours.
  EXPECT_EQ(object.get_VersionTRV(nullptr), kNotLoggedIn);
  EXPECT_EQ(object.Uninstall(), S_OK) << "the installer's face needs no login";
}

// The retired and inert methods answered kNotLoggedIn before a login, although they touch
// no database and their answers are fixed.
TEST(ManagerFaces, RetiredMethodsAnswerTheSameBeforeALogin) {
  ComPtr<IAuthorize> manager = NewManager();
  CManager& object = Object(manager);
  // These references choose which interface's declarations the calls go through. They add no COM
  // reference, so nothing is released at the end.
  IManager& old = object;
  IManager2& faces = object;
  INT n = 0;
  LONG id = 5;
  EXPECT_EQ(old.GetPolicy(LONG{1}, nullptr), E_FAIL);
  EXPECT_EQ(old.RemovePolicy(LONG{1}), E_FAIL);
  EXPECT_EQ(old.get_PolicyDefault(&id), E_FAIL);
  // A retired getter leaves its output alone, so the caller's 5 survives.
  EXPECT_EQ(id, 5);
  EXPECT_EQ(old.put_PolicyDefault(LONG{1}), E_FAIL);
  EXPECT_EQ(old.get_Logs(nullptr), E_FAIL);
  EXPECT_EQ(old.GetWhiteURLs(1, &n, nullptr), E_FAIL);
  EXPECT_EQ(old.GetBlackURLs(1, &n, nullptr), E_FAIL);
  EXPECT_EQ(old.PutWhiteURLs(1, 0, nullptr), E_FAIL);
  EXPECT_EQ(old.PutBlackURLs(1, 0, nullptr), E_FAIL);
  EXPECT_EQ(old.GetPorts(&n, nullptr), E_FAIL);
  // Any non-null value will do and it is never dereferenced; it makes visible that the refusal
  // also clears the output.
  IListUrls* lists = reinterpret_cast<IListUrls*>(&object);
  EXPECT_EQ(faces.get_ListUrls(&lists), E_NOINTERFACE);
  EXPECT_EQ(lists, nullptr);
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(faces.get_SafeSearchRedirect(&flag), E_NOTIMPL);
  EXPECT_EQ(faces.put_SafeSearchRedirect(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(faces.EnableHtmlInfo(nullptr, nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(faces.DisableHtmlInfo(nullptr, nullptr, VARIANT_FALSE), S_OK);
  EXPECT_FALSE(object.LoggedIn()) << "and no session was opened";
}

// Repeats the calls of the previous test with a session open, this time through queried
// interfaces. The two lists should stay alike, since the point is that a login makes no
// difference.
TEST_F(ManagerLogin, RetiredMethodsAnswerAsTheyAlwaysHave) {
  ComPtr<IAuthorize> manager = NewManager();
  ASSERT_EQ(LogIn(manager, kGui).hr, S_OK);
  IManager* old = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IManager, reinterpret_cast<void**>(&old)), S_OK);
  INT n = 0;
  LONG id = 5;
  EXPECT_EQ(old->GetPolicy(LONG{1}, nullptr), E_FAIL);
  EXPECT_EQ(old->RemovePolicy(LONG{1}), E_FAIL);
  EXPECT_EQ(old->get_PolicyDefault(&id), E_FAIL);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(old->put_PolicyDefault(LONG{1}), E_FAIL);
  EXPECT_EQ(old->get_Logs(nullptr), E_FAIL);
  EXPECT_EQ(old->GetWhiteURLs(1, &n, nullptr), E_FAIL);
  EXPECT_EQ(old->GetBlackURLs(1, &n, nullptr), E_FAIL);
  EXPECT_EQ(old->PutWhiteURLs(1, 0, nullptr), E_FAIL);
  EXPECT_EQ(old->PutBlackURLs(1, 0, nullptr), E_FAIL);
  EXPECT_EQ(old->GetPorts(&n, nullptr), E_FAIL);
  old->Release();

  IManager2* faces = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IManager2, reinterpret_cast<void**>(&faces)), S_OK);
  IListUrls* lists = reinterpret_cast<IListUrls*>(faces);
  EXPECT_EQ(faces->get_ListUrls(&lists), E_NOINTERFACE);
  EXPECT_EQ(lists, nullptr);
  VARIANT_BOOL flag = VARIANT_TRUE;
  EXPECT_EQ(faces->get_SafeSearchRedirect(&flag), E_NOTIMPL);
  EXPECT_EQ(faces->put_SafeSearchRedirect(VARIANT_TRUE), E_NOTIMPL);
  EXPECT_EQ(faces->EnableHtmlInfo(nullptr, nullptr, VARIANT_TRUE), S_OK);
  EXPECT_EQ(faces->DisableHtmlInfo(nullptr, nullptr, VARIANT_FALSE), S_OK);
  faces->Release();
}

TEST_F(ManagerLogin, UpdateCheckGoesToTheCategoryServiceWithTheWholeFlag) {
  // The service answers with version, critical flag and address, separated by commas. The flag's 1
  // must arrive as kBoolResultTrue across the whole BOOL, which is why critical starts at
  // kUntouched.
  testing_support::CategoryService service({"--update", "33620000,1,http://dl.test/setup.msi"});
  service.UseAsWebService();
  ComPtr<IAuthorize> manager = NewManager();
  ASSERT_EQ(LogIn(manager, kGui).hr, S_OK);
  IManager* old = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IManager, reinterpret_cast<void**>(&old)), S_OK);
  INT version = 0;
  BOOL critical = kUntouched;
  BSTR url = nullptr;
  ASSERT_EQ(old->GetUpdateTRV(&version, &critical, &url), S_OK);
  EXPECT_EQ(version, 33620000);
  EXPECT_EQ(critical, kBoolResultTrue);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(std::u16string(url), u"http://dl.test/setup.msi");
  // The returned string belongs to the caller, who frees it with SysFreeString.
  SysFreeString(url);
  EXPECT_EQ(old->GetUpdateTRV(&version, nullptr, &url), E_POINTER);
  old->Release();
}

TEST_F(ManagerLogin, ReleaseSetsTheReleaseEventOnceAndNamesTheLastModule) {
  {
    ComPtr<IAuthorize> silent = NewManager();
  }
  EXPECT_TRUE(Entries().empty()) << "an object that never logged in writes nothing on release";

  ComPtr<IAuthorize> manager = LoggedInWithEntries();
  // A second login under another module, so that the farewell entry can show it names the latest
  // one, TRAY, and not GUI.
  ASSERT_EQ(LogIn(manager, kTray).hr, S_OK);
  // The events are opened while the manager is alive; these handles keep them available for
  // checking after it is gone.
  HANDLE released = OpenEventW(SYNCHRONIZE, FALSE, kFinalReleaseEventName);
  ASSERT_NE(released, nullptr);
  std::vector<HANDLE> others;
  for (const char16_t* name : kManagerLocalEventNames) {
    HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name);
    EXPECT_NE(h, nullptr) << text::ToUtf8Lossy(name);
    others.push_back(h);
  }
  // A zero timeout only polls. This first poll shows that the signal isn't already set before the
  // release.
  EXPECT_EQ(WaitForSingleObject(released, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // Drops the last reference, so the object's final release runs here, before the next line.
  manager = nullptr;
  EXPECT_EQ(WaitForSingleObject(released, 0), WAIT_OBJECT_0);
  // The successful wait above consumed the auto-reset signal. Had the event been manual-reset,
  // this wait would succeed again.
  EXPECT_EQ(WaitForSingleObject(released, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "set once, auto-reset";
  for (HANDLE h : others) {
    if (h == nullptr) continue;
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "never set";
    CloseHandle(h);
  }
  CloseHandle(released);
  const std::vector<EventLogRecord> entries = Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().message, u"Отключение модуля TRAY");
  EXPECT_EQ(entries.back().type, kEventInformation);
  // The farewell entry carries the user of the running process, not kUserSid, which the login's
  // own entries carry.
  EXPECT_EQ(entries.back().userSid, GetCurrentUserSid().ToString());
}

}  // namespace
