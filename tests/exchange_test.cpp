// Policies and lists moved through files with the host tool and the loaded library's ISettings
// face: what an import stores is what the next URL check of a Filter object that was already
// answering finds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/filter_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/settings_interfaces.h"
#include "platform/event_log.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"
#include "testing/temp_folder.h"
#include "tests/host_tool.h"

namespace {

using testing_support::CreateFromModule;
using testing_support::Host;
using testing_support::HostRun;
using testing_support::TempFolder;
using testing_support::TestDatabase;

// No user row is made for this SID, so the checks go by the default policy, which is the one the
// tests import into.
constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";

// Keeps one Filter object through the whole test, so that a check after an import shows what an
// object made before it answers. The Manager is made when a test first needs it; tests that work
// through the host tool alone do without.
class LoadedExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
    // Serves as all three actions of the policy, so that addresses pass until an import puts them
    // on the black list.
    allow_ = db_.AddAction(true, true);
    policy_ = db_.AddPolicy(allow_, allow_, allow_);
    db_.SetDefaultPolicy(policy_);
    // The GUID as text in braces: the form that the command line, the documents and the expected
    // answers share.
    guid_ = CString(GuidToRegistryString(db_.PolicyGuid(policy_))).ToUtf8();
    db_.AddCacheRow(u"shop.example", 0);
    db_.AddCacheRow(u"4.3.2.1.IN-ADDR.ARPA", 0);
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter_)), S_OK);
    setenv("BRENVIK_CODEPAGE", "UTF-8", 1);
  }
  void TearDown() override {
    if (settings_ != nullptr) settings_->Release();
    if (manager_ != nullptr) manager_->Release();
    if (filter_ != nullptr) filter_->Release();
    // The environment belongs to the whole process, so the variable would otherwise stay set for
    // the tests that run after this one.
    unsetenv("BRENVIK_CODEPAGE");
  }

  // The ISettings face of a Manager of the loaded library, logged in as the administration
  // program.
  ISettings* Settings() {
    if (settings_ != nullptr) return settings_;
    // EXPECT and not ASSERT, here and in the helpers below, because a fatal assertion cannot be
    // used in a function that returns a value.
    EXPECT_EQ(testing_support::LogInManager(u"S-1-5-21-10-20-30-500", &manager_), S_OK);
    if (manager_ != nullptr) {
      EXPECT_EQ(manager_->QueryInterface(IID_ISettings, reinterpret_cast<void**>(&settings_)), S_OK);
    }
    return settings_;
  }
  std::string Export() {
    BSTR text = nullptr;
    EXPECT_EQ(Settings()->ExportPolicyToString(db_.PolicyGuid(policy_), &text), S_OK);
    // Copies the text out before the BSTR, which belongs to the caller, is freed.
    const std::string xml = BstrText(text).ToUtf8();
    SysFreeString(text);
    return xml;
  }
  HRESULT Import(const std::string& xml) {
    CComBSTR text(CString::FromUtf8(xml).str());
    // With VARIANT_TRUE an existing policy is overwritten, which the tests rely on when they
    // import policy_ back over itself.
    return Settings()->ImportPolicyFromString(text.m_str, VARIANT_TRUE);
  }
  // The policy's rows of a rule table: "name=access", decrypted.
  std::vector<std::string> Rules(const char* table) {
    std::vector<std::string> rules;
    // Counts the rows once and then reads them one at a time by offset. No order is asked for, so
    // a test that expects several rules could not rely on their sequence; the ones here expect
    // one.
    for (int64_t n = db_.Count(std::string(table) + " WHERE Field2=" + std::to_string(policy_)), i = 0; i < n; ++i) {
      const std::vector<std::string> row = db_.StoredRow(std::string(table) + " WHERE Field2=" +
                                                         std::to_string(policy_) + " LIMIT 1 OFFSET " +
                                                         std::to_string(i));
      // Columns count from 0, so row[2] is Field3, the name, and row[3] is Field4, the access: a
      // rule that blocks a.exe reads "a.exe=1".
      rules.push_back(db_.DecStr(row[2].c_str()).ToUtf8() + "=" + std::to_string(db_.DecShort(row[3].c_str())));
    }
    return rules;
  }

  bool Allowed(const std::u16string& url) {
    _CHECK_PARAMS p{};
    CComBSTR sid(kUser), address(url);
    // A check that fails as a call is reported here, so it does not pass for a blocked address: p
    // starts zeroed and would read as not allowed.
    EXPECT_EQ(filter_->CheckURL(sid, address, &p), S_OK);
    return p.bCheckSuccess == VARIANT_TRUE;
  }
  std::string File(const std::string& name) {
    // Binary, so that the \r\n line ends that a test compares are kept as written. A file that
    // cannot be opened gives an empty text.
    std::ifstream in(folder_.File(name), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  TestDatabase db_;
  TempFolder folder_;
  IFilter2* filter_ = nullptr;
  IManager2* manager_ = nullptr;
  ISettings* settings_ = nullptr;
  int64_t allow_ = 0;
  int64_t policy_ = 0;
  std::string guid_;
};

TEST_F(LoadedExchange, AListFileImportedByTheHostIsWhatTheNextCheckFinds) {
  // The starting point: the address passes, so the block found later comes from the import. This
  // check also has the Filter object answer once before the lists change.
  ASSERT_TRUE(Allowed(u"shop.example/page"));
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before the host tool opens it. Capitals and mixed line ends are deliberate input: the export
  // below gives small letters and \r\n throughout.
  std::ofstream(folder_.File("in.txt")) << "-,Shop.Example\r\n-,1.2.3.4\n+,docs.example\n";
  const HostRun imported = Host("lists import '" + guid_ + "' " + folder_.File("in.txt"));
  ASSERT_EQ(imported.status, 0) << imported.out;
  EXPECT_NE(imported.out.find("\"policy\":\"" + guid_ + "\""), std::string::npos) << imported.out;
  EXPECT_FALSE(Allowed(u"shop.example/page"));
  EXPECT_FALSE(Allowed(u"1.2.3.4")) << "an IPv4 entry in the form the check looks up";

  ASSERT_EQ(Host("lists export '" + guid_ + "' " + folder_.File("out.txt")).status, 0);
  EXPECT_EQ(File("out.txt"), "-,shop.example\r\n-,1.2.3.4\r\n+,docs.example\r\n");

  const HostRun missing = Host("lists import '" + guid_ + "' " + folder_.File("missing.txt"));
  EXPECT_EQ(missing.status, 1);
  // The HRESULT form of the system's "file not found" error.
  EXPECT_NE(missing.out.find("\"hr\":\"0x80070002\""), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("cannot be read"), std::string::npos) << "the reason the library logged: " << missing.out;
  EXPECT_FALSE(Allowed(u"shop.example/page")) << "a failed import changes nothing";
  const HostRun unknown = Host("lists export {00000000-0000-0000-0000-000000000001} " + folder_.File("x.txt"));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no policy has the GUID"), std::string::npos) << unknown.out;
  // Status 2 stands for a command line the tool does not take, here an unknown verb; status 1 is
  // for a command that was understood and failed.
  EXPECT_EQ(Host("lists copy '" + guid_ + "' x").status, 2);
}

TEST_F(LoadedExchange, APolicyExportedEditedAndImportedByTheHostTakesEffect) {
  const HostRun shown = Host("policy export '" + guid_ + "'");
  ASSERT_EQ(shown.status, 0) << shown.out;
  // The XML stands inside a JSON string here, so its quotes arrive with a backslash before them.
  EXPECT_NE(shown.out.find("\"xml\":\"<policy id=\\\"" + guid_ + "\\\""), std::string::npos) << shown.out;

  ASSERT_EQ(Host("policy export '" + guid_ + "' " + folder_.File("policy.xml")).status, 0);
  std::string xml = File("policy.xml");
  ASSERT_EQ(xml.rfind("<policy ", 0), 0u) << xml;
  const size_t end = xml.rfind("</policy>");
  // Carries a scheme, a user, capitals and a port. The check of plain shop.example/page below is
  // blocked by it, so the import has to reduce the entry to its host.
  const std::string lists = "<lists><blackurls><url>https://user@Shop.Example:8443</url></blackurls></lists>";
  // A policy without content ends in "/>", so its last two characters are cut and the element is
  // opened: <policy a="1"/> becomes <policy a="1"> with the lists and </policy> after it. One that
  // has content gets the lists before its end tag. The first way needs the document to end exactly
  // at "/>".
  xml = end == std::string::npos ? xml.substr(0, xml.size() - 2) + ">" + lists + "</policy>"
                                 : xml.substr(0, end) + lists + "</policy>";
  std::ofstream(folder_.File("edited.xml")) << xml;

  // Leaving an existing policy alone is no failure: the status is 0 and the answer of the check
  // stays as it was.
  ASSERT_EQ(Host("policy import " + folder_.File("edited.xml")).status, 0);
  EXPECT_TRUE(Allowed(u"shop.example/page")) << "an existing policy stays without --update";
  const HostRun updated = Host("policy import " + folder_.File("edited.xml") + " --update");
  ASSERT_EQ(updated.status, 0) << updated.out;
  EXPECT_FALSE(Allowed(u"shop.example/page"));

  // The rest of the document is the one just accepted, so the DOCTYPE alone is what gets it
  // refused.
  std::ofstream(folder_.File("doctype.xml")) << "<!DOCTYPE policy SYSTEM \"x.dtd\">" << xml;
  const HostRun refused = Host("policy import " + folder_.File("doctype.xml") + " --update");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("\"hr\":\"0x80004005\""), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("DOCTYPE"), std::string::npos) << refused.out;
  const HostRun unknown = Host("policy export {00000000-0000-0000-0000-000000000001}");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no policy has the GUID"), std::string::npos) << unknown.out;
  EXPECT_EQ(Host("policy export not-a-guid").status, 2);
  EXPECT_EQ(Host("policy import a b").status, 2);
}

TEST_F(LoadedExchange, WhatTheSystemExportsImportsBackWithItsActionsDevicesAndWordsInAnyCase) {
  // An undetermined action of 0, as the Manager stores it, and a rule for a disk that is not
  // plugged in.
  db_.Exec("UPDATE USysTable4 SET Field9=0 WHERE Field1=" + std::to_string(policy_));
  const std::string unplugged = folder_.File("by-id") + "/usb-Stick_0001-0:0";
  // The second name is wrapped in std::string so that both pairs have the same type; a braced list
  // of two different types could not be looped over.
  for (const auto& [table, name] : {std::pair{"USysTable35", unplugged}, std::pair{"USysTable34", std::string("a.exe")}}) {
    db_.Exec(std::string("INSERT INTO ") + table + "(Field2,Field3,Field4) VALUES(" + std::to_string(policy_) + "," +
             db_.Enc(CString::FromUtf8(name)) + "," + db_.EncShort(1) + ")");
  }
  const std::string exported = Export();
  ASSERT_NE(exported.find("indefinites=\"0\""), std::string::npos) << exported;
  ASSERT_NE(exported.find(unplugged), std::string::npos) << exported;
  ASSERT_EQ(Import(exported), S_OK);
  // Column 8 is Field9. It is compared as stored, without decrypting, because the plain 0 set
  // above has to come back as a plain 0.
  EXPECT_EQ(db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(policy_))[8], "0") << "indefinites as given";
  EXPECT_EQ(Rules("USysTable35"), std::vector<std::string>{unplugged + "=1"});
  const std::string again = Export();  // now with the restriction switches the import wrote
  ASSERT_EQ(Import(again), S_OK);
  // Compares the second export with the third. The first may differ from them, since the import
  // adds the restriction switches.
  EXPECT_EQ(Export(), again) << "a round trip changes nothing";

  // The words as an administrator may type them.
  std::string typed = exported;
  // Two of the replacements change just the case of a word; the third also changes its meaning,
  // from online to Shutdown, so the stored number shows that the typed document was the one read.
  for (const auto& [from, to] : {std::pair{"access=\"allblock\"", "access=\"AllBlock\""},
                                 std::pair{"mode=\"online\"", "mode=\"Shutdown\""},
                                 std::pair{"stealth=\"false\"", "stealth=\"TRUE\""}}) {
    const size_t at = typed.find(from);
    // Stops the test if the export no longer has the word. Going on would call replace with npos,
    // which throws.
    ASSERT_NE(at, std::string::npos) << from;
    typed.replace(at, std::string(from).size(), to);
  }
  ASSERT_EQ(Import(typed), S_OK);
  const std::vector<std::string> row = db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(policy_));
  // Column 19 is Field20 and column 16, below, is Field17; both are stored encrypted and are
  // decrypted before the comparison.
  EXPECT_EQ(db_.DecShort(row[19].c_str()), 2) << "Shutdown";
  EXPECT_EQ(db_.DecInt(row[16].c_str()), 1) << "TRUE";
  EXPECT_EQ(Rules("USysTable34"), std::vector<std::string>{"a.exe=1"}) << "AllBlock blocks, as it says";
}

TEST_F(LoadedExchange, DocumentsThatAreNotWellFormedXmlAreRefusedWithNothingWritten) {
  const std::string exported = Export();
  ASSERT_EQ(exported.rfind("<policy id=", 0), 0u) << exported;
  // What follows "<policy" in a good export. Each new beginning below therefore puts one attribute
  // in front of the real ones: known="1" comes before the known that the export wrote itself,
  // which makes it a duplicate.
  const std::string tail = exported.substr(std::string("<policy").size());
  const std::string documents[] = {
      "<policy known=\"1\"" + tail,                                     // "known" twice
      "<policy name_en=\"a<b\"" + tail,                                  // "<" in a value
      "<policy name_en=\"&nbsp;\"" + tail,                               // no such entity
      exported + "trailing text",                                        // text after the root
      "<policy blocktext=\"&#1;\"" + tail,                               // no XML 1.0 character
  };
  // Taken before the first bad document, to show afterwards that none of them changed the policy's
  // row.
  const std::vector<std::string> before = db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(policy_));
  // Marks the end of the event log, so that the loop at the end sees just the records these
  // imports add.
  const int64_t mark = NewestEventLogId();
  for (const std::string& xml : documents) {
    // Each document goes in twice, through the COM face and through the host tool, and both have
    // to give E_FAIL, which the tool prints as 0x80004005.
    EXPECT_EQ(Import(xml), E_FAIL) << xml;
    std::ofstream(folder_.File("bad.xml")) << xml;
    const HostRun run = Host("policy import " + folder_.File("bad.xml") + " --update");
    EXPECT_NE(run.out.find("\"hr\":\"0x80004005\""), std::string::npos) << run.out;
  }
  EXPECT_EQ(db_.StoredRow("USysTable4 WHERE Field1=" + std::to_string(policy_)), before);
  // A refused document is the fault of its sender, so it may be logged, but not as an error.
  for (const EventLogRecord& r : ReadEventLog(mark)) EXPECT_NE(r.type, EVENTLOG_ERROR_TYPE) << CString(r.message);
}

TEST_F(LoadedExchange, TextsXml10CannotCarryAreKeptOutOfTheExportWhichImportsBack) {
  // Three texts hold a control character, and they are treated differently: the block text loses
  // the character and keeps the rest, the redirect address is emptied, and the device rule is left
  // out. The rule for /dev/null has a clean name and stays.
  const std::string id = std::to_string(policy_);
  db_.Exec("UPDATE USysTable4 SET Field15=" + db_.Enc(u"Blocked\u0001 here") + ",Field16=" +
           db_.Enc(u"http://r.example/\u0002") + " WHERE Field1=" + id);
  for (const char16_t* name : {u"/dev/disk\u0007", u"/dev/null"}) {
    db_.Exec("INSERT INTO USysTable35(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(name) + "," +
             db_.EncShort(2) + ")");
  }
  const int64_t mark = NewestEventLogId();
  const std::string exported = Export();
  // Writing the character as a reference such as &#1; would be no way out, because the import
  // refuses such a document.
  EXPECT_EQ(exported.find("&#"), std::string::npos) << exported;
  EXPECT_NE(exported.find("blocktext=\"Blocked here\""), std::string::npos) << exported;
  EXPECT_NE(exported.find("redirect=\"\""), std::string::npos) << exported;
  std::u16string warning;
  for (const EventLogRecord& r : ReadEventLog(mark)) {
    // The last warning replaces earlier ones, so the three names looked for below have to stand
    // together in one record.
    if (r.type == EVENTLOG_WARNING_TYPE) warning = r.message;
  }
  EXPECT_NE(warning.find(u"blocktext"), std::u16string::npos) << CString(warning);
  EXPECT_NE(warning.find(u"redirect"), std::u16string::npos) << CString(warning);
  EXPECT_NE(warning.find(u"devices/device \"/dev/disk\""), std::u16string::npos) << CString(warning);

  ASSERT_EQ(Import(exported), S_OK);
  // The import replaces the policy's device rules and does not add to them, so the rule that the
  // export left out is gone from the database too.
  EXPECT_EQ(Rules("USysTable35"), std::vector<std::string>{"/dev/null=2"}) << "the rule the document carried";
  const std::vector<std::string> row = db_.StoredRow("USysTable4 WHERE Field1=" + id);
  EXPECT_EQ(db_.DecStr(row[14].c_str()).ToUtf8(), "Blocked here");
  EXPECT_EQ(db_.DecStr(row[15].c_str()).ToUtf8(), "");
}

// The answer of an import says what it stored and what it skipped, and why; one that stored
// nothing says so.
TEST_F(LoadedExchange, APolicyImportSaysWhatItStoredAndWhatItSkipped) {
  const std::string other = "{11111111-2222-3333-4444-555555555555}";
  const std::string action = std::to_string(allow_);
  // Four policies, counted from 1: the first has no id, the second exists already, the third has a
  // known action of 0 and the fourth is new.
  std::ofstream(folder_.File("mixed.xml"))
      << "<policies default=\"" << guid_ << "\"><policy name=\"no id\"/><policy id=\"" << guid_
      << "\" known=\"" << action << "\" unknown=\"" << action << "\" indefinites=\"" << action
      << "\"/><policy id=\"{11111111-2222-3333-4444-555555555556}\""
      << " known=\"0\" unknown=\"" << action << "\"/><policy id=\"" << other << "\" known=\"" << action
      << "\" unknown=\"" << action << "\" indefinites=\"" << action << "\"/></policies>";
  // Quotes are escaped twice, once for C++ and once for JSON, so \\\" here is \" in the tool's
  // answer.
  const std::string noId =
      "{\"element\":1,\"why\":\"it has no usable \\\"id\\\" (a GUID in braces)\",\"reason\":\"policy 1 of the "
      "document has no usable \\\"id\\\" (\\\"\\\")\"}";
  const std::string noAction =
      "{\"element\":3,\"why\":\"its \\\"known\\\" or \\\"unknown\\\" action is missing, 0 or less\",\"reason\":"
      "\"policy 3 of the document, {11111111-2222-3333-4444-555555555556}, has no \\\"known\\\" or \\\"unknown\\\" action "
      "above 0\"}";
  const HostRun first = Host("policy import " + folder_.File("mixed.xml"));
  ASSERT_EQ(first.status, 0) << first.out;
  // Of the four, the new one is imported and the other three are skipped, listed in the order of
  // the document.
  EXPECT_NE(first.out.find("\"update\":false,\"imported\":1,\"updated\":0,\"skipped\":[" + noId +
                           ",{\"element\":2,\"why\":\"its policy exists, and --update was not given to overwrite "
                           "it\",\"reason\":\"policy 2 of the document, " + guid_ +
                           ", exists and is not overwritten\"}," + noAction + "]}"),
            std::string::npos)
      << first.out;
  // With --update, policies 2 and 4 both exist and are overwritten, which makes 2 updated and none
  // imported. Policies 1 and 3 are skipped as before, since their faults lie in the document.
  const HostRun second = Host("policy import " + folder_.File("mixed.xml") + " --update");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("\"update\":true,\"imported\":0,\"updated\":2,\"skipped\":[" + noId + "," + noAction + "]}"),
            std::string::npos)
      << "the policy the first import stored exists now: " << second.out;
  EXPECT_EQ(second.out.find("warning"), std::string::npos) << second.out;

  std::ofstream(folder_.File("nothing.xml")) << "<policies default=\"x\"><policy name=\"no id\"/></policies>";
  const HostRun nothing = Host("policy import " + folder_.File("nothing.xml"));
  // A document that stores nothing is still read without fault, so the status is 0 and a warning
  // tells the caller, once as a JSON member and once as a line of text.
  EXPECT_EQ(nothing.status, 0) << nothing.out;
  EXPECT_NE(nothing.out.find("\"imported\":0,\"updated\":0,"), std::string::npos) << nothing.out;
  EXPECT_NE(nothing.out.find("\"warning\":\"the document stored no policy\"}"), std::string::npos) << nothing.out;
  EXPECT_NE(nothing.out.find("brenvik-host policy: the document stored no policy"), std::string::npos) << nothing.out;
}

TEST_F(LoadedExchange, AListImportSaysHowManyEntriesItStoredAndWhichLinesItSkipped) {
  // Seven lines: 1 and 4 are entries, 2 and 7 are blank, 3 has no comma, and 5 and 6 have nothing
  // but blanks or nothing at all after it. Blank lines are not reported but are counted, so the
  // skipped lines are 3, 5 and 6.
  std::ofstream(folder_.File("lines.txt")) << "-,shop.example\r\n\r\nno comma here\r\n+,docs.example\n-,\n+,   \n  \n";
  const HostRun imported = Host("lists import '" + guid_ + "' " + folder_.File("lines.txt"));
  ASSERT_EQ(imported.status, 0) << imported.out;
  const std::string file = folder_.File("lines.txt");
  // Builds the JSON of one skipped line as the tool prints it, with the file's path in escaped
  // quotes inside the reason.
  const auto skipped = [&](int line, const std::string& why, const std::string& reason) {
    return "{\"line\":" + std::to_string(line) + ",\"why\":\"" + why + "\",\"reason\":\"the line " +
           std::to_string(line) + " of \\\"" + file + "\\\" " + reason + "\"}";
  };
  EXPECT_NE(imported.out.find("\"stored\":2,\"skipped\":[" +
                              skipped(3, "it has no comma (\\\"-,ENTRY\\\" or \\\"+,ENTRY\\\")", "has no comma") + "," +
                              skipped(5, "it has no address after its comma", "has no address after its comma") + "," +
                              skipped(6, "it has no address after its comma", "has no address after its comma") + "]}"),
            std::string::npos)
      << "blank lines are no entries and no skips: " << imported.out;
  EXPECT_FALSE(Allowed(u"shop.example/page"));

  // An import replaces both lists, so a file with a single blank line clears the entries stored
  // above. The address that was blocked a moment ago passes again.
  std::ofstream(folder_.File("empty.txt")) << "\r\n";
  const HostRun empty = Host("lists import '" + guid_ + "' " + folder_.File("empty.txt"));
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_NE(empty.out.find("\"stored\":0,\"skipped\":[],\"warning\":\"the file stored no entry: both lists of the "
                           "policy are empty\"}"),
            std::string::npos)
      << empty.out;
  EXPECT_TRUE(Allowed(u"shop.example/page")) << "the import emptied the lists, as it said";
}

}  // namespace
