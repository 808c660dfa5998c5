/*
 * Drives the switch to the next category server through the manager's interfaces and compares
 * three views of the outcome: the id in the settings row, the address and port the manager object
 * reports, and the event log. Each test first writes its own server list and current id straight
 * into the database, then switches. Failing cases also check that the row, or the server the
 * object reports, stayed as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/services/services_session_fixture.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::ServicesSession;

constexpr const char16_t* kSwitched = u"Произошло переключение на другой адрес сервера ГМБ: ";

class ServerSwitch : public ServicesSession {
 protected:
  // The list (id, address, port, place); the settings row names `current`.
  void SetServers(const std::string& rows, int current) {
    // Replaces the whole list; with empty `rows` the insert is left out, since VALUES without a
    // tuple is not valid SQL, and the list stays empty.
    db_.Exec("DELETE FROM USysTable14");
    if (!rows.empty()) db_.Exec("INSERT INTO USysTable14(Field1,Field2,Field3,Field4) VALUES" + rows);
    db_.Exec("UPDATE USysTable1 SET Field9=" + std::to_string(current));
  }
  // The stored row is indexed from 0, so element 8 is Field9; ChangedColumns counts from 1 and
  // reports the same column as 9.
  int CurrentId() { return std::stoi(db_.StoredRow("USysTable1")[8]); }
  // Asks the manager object, not the database, so it shows whether the object followed the switch.
  // The returned string belongs to the caller and is freed here.
  std::u16string ServerUrl() {
    BSTR address = nullptr;
    INT port = 0;
    EXPECT_EQ(updates()->GetServerURL(&address, &port), S_OK);
    std::u16string text = BstrText(address).str() + u":" + CString::FromUtf8(std::to_string(port)).str();
    SysFreeString(address);
    return text;
  }
};

TEST_F(ServerSwitch, EachSwitchTakesTheNextInOrderAndTheLastWrapsToTheFirst) {
  SetServers("(7,'a.test',81,1),(3,'b.test',82,2),(9,'c.test',83,3)", 7);
  const struct {
    // Starting from 7, the ids run 3, 9, 7, 3. The wrap comes at 9, which has index 2 of 3: (2 +
    // 1) % 3 is 0, the entry with id 7.
    int id;
    const char16_t* server;
  } steps[] = {{3, u"b.test:82"}, {9, u"c.test:83"}, {7, u"a.test:81"}, {3, u"b.test:82"}};
  for (const auto& step : steps) {
    // Taken anew for each step, so the comparison covers that one switch.
    const std::vector<std::string> before = db_.StoredRow("USysTable1");
    ASSERT_EQ(updates()->SelectNextGMB(), S_OK);
    EXPECT_EQ(CurrentId(), step.id);
    EXPECT_EQ(testing_support::ChangedColumns(before, db_.StoredRow("USysTable1")), std::vector<int>{9})
        << "only the server id is written";
    EXPECT_EQ(ServerUrl(), step.server);
    EXPECT_EQ(Entries(kEventSuccess).back(), kSwitched + std::u16string(step.server));
  }
  ASSERT_EQ(manager_->SelectNextGMB(), S_OK) << "the manager's face switches the same way";
  EXPECT_EQ(CurrentId(), 9);
}

TEST_F(ServerSwitch, OneServerOrAStaleIdAndEqualPlacesInTheOrderTheyWereAdded) {
  SetServers("(4,'only.test',80,1)", 4);
  // With one server the next index is (0 + 1) % 1 = 0, the current server itself, so the update
  // and the entry are both skipped and the call still succeeds.
  const std::vector<std::string> before = db_.StoredRow("USysTable1");
  ASSERT_EQ(updates()->SelectNextGMB(), S_OK);
  EXPECT_EQ(db_.StoredRow("USysTable1"), before) << "nothing to switch to, nothing written";
  EXPECT_TRUE(Entries(kEventSuccess).empty()) << "no switch, no switch entry";
  EXPECT_EQ(ServerUrl(), u"only.test:80");

  // The current server was removed: the switch goes on with the first of the list.
  SetServers("(12,'second.test',90,2),(11,'first.test',91,1),(13,'third.test',92,2)", 5);
  ASSERT_EQ(updates()->SelectNextGMB(), S_OK);
  EXPECT_EQ(CurrentId(), 11);
  EXPECT_EQ(ServerUrl(), u"first.test:91");
  ASSERT_EQ(updates()->SelectNextGMB(), S_OK);
  EXPECT_EQ(CurrentId(), 12) << "of two at one place, the one added first";
  ASSERT_EQ(updates()->SelectNextGMB(), S_OK);
  EXPECT_EQ(CurrentId(), 13);
  // One entry for each of the three switches above; the call with a single server added none.
  EXPECT_EQ(Entries(kEventSuccess).size(), 3u);
}

TEST_F(ServerSwitch, AnEmptyListOrNoSettingsRowFailsWithBothEntriesAndWritesNothing) {
  SetServers("", 1);
  const std::vector<std::string> before = db_.StoredRow("USysTable1");
  EXPECT_EQ(updates()->SelectNextGMB(), E_FAIL);
  EXPECT_EQ(db_.StoredRow("USysTable1"), before);
  const std::vector<std::u16string> errors = Errors();
  // The body reports the specific cause first, then the failure handling adds the general entry
  // with the code of E_FAIL.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], u"Ошибка чтения адреса сервера ГМБ");
  // The fixed prefix is 32 characters long; what follows it depends on the error.
  EXPECT_EQ(errors[1].substr(0, 32), u"Ошибка переключения адреса ГМБ: ");
  EXPECT_NE(errors[1].find(u"Code = 80004005"), std::u16string::npos);

  // The list is still empty, but the settings row is read before it, so the message is now the one
  // about the server id.
  RemoveSettingsRow();
  EXPECT_EQ(updates()->SelectNextGMB(), E_FAIL);
  EXPECT_TRUE(Logged(u"Ошибка чтения идентификатора адреса сервера ГМБ"));
}

TEST_F(ServerSwitch, AFailureRollsTheSwitchBackAndTheObjectKeepsItsServer) {
  SetServers("(7,'a.test',81,1),(3,'b.test',82,2)", 7);
  // Created after SetServers, which updates this table itself. The switch gets as far as choosing
  // server 3 and fails on the write.
  db_.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON USysTable1 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_TRUE(FAILED(updates()->SelectNextGMB()));
  EXPECT_EQ(CurrentId(), 7);
  EXPECT_TRUE(LoggedPrefix(u"Ошибка переключения адреса ГМБ: "));
  db_.Exec("DROP TRIGGER refuse");
  // The object takes over the new server only after the commit, so it still names the old one.
  EXPECT_EQ(ServerUrl(), u"a.test:81");
  // Succeeds on the same manager, so the failed attempt left no transaction open that would block
  // the next.
  ASSERT_EQ(updates()->SelectNextGMB(), S_OK);
  EXPECT_EQ(CurrentId(), 3);
}

TEST_F(ServerSwitch, TheUpdateFaceRunsTheManagersOwnBodiesAndItsRetiredMethodsDoNothing) {
  CComBSTR proxy(u"proxy.test");
  ASSERT_EQ(manager_->PutHttpProxy(proxy, 3128), S_OK);
  BSTR address = nullptr;
  INT port = 0;
  ASSERT_EQ(updates()->GetHttpProxy(&address, &port), S_OK);
  EXPECT_EQ(BstrText(address), CString(u"proxy.test"));
  EXPECT_EQ(port, 3128);
  SysFreeString(address);
  ASSERT_EQ(updates()->ChangeStatusFilter(Stop, -1.0), S_OK);
  // Preset to a value other than Stop, so the check below passes only if the call really fills it
  // in.
  StatusFilter status = Active;
  double minutes = 0.0;
  ASSERT_EQ(manager_->GetStatusFilter(&status, &minutes), S_OK);
  EXPECT_EQ(status, Stop);
  ASSERT_EQ(updates()->GetStatusFilter(&status, &minutes), S_OK);
  EXPECT_EQ(status, Stop);

  // Neither retired method may touch the database, whether it reports success, as the first does,
  // or E_FAIL, as the second does.
  const std::vector<std::string> before = db_.StoredRow("USysTable1");
  EXPECT_EQ(updates()->GetSystemProp(), S_OK);
  INT categories[2] = {1, 2};
  CComBSTR url(u"news.example");
  EXPECT_EQ(updates()->CacheCategories(url, 2, categories), E_FAIL);
  EXPECT_EQ(db_.StoredRow("USysTable1"), before);
  EXPECT_EQ(db_.Count("USysTable15"), 0);
}

}  // namespace
