// Policies and lists moved through files with the host tool and the loaded library's ISettings
// face: what an import stores is what the next URL check of a Filter object that was already
// answering finds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "interfaces/filter_interfaces.h"
#include "interfaces/guids.h"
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

constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";

class LoadedExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    const int64_t server = db_.Exec("INSERT INTO USysTable14(Field2,Field3,Field4) VALUES('gmb.test.invalid',80,1)");
    db_.AddSettingsRow(2, static_cast<int32_t>(server));
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
    allow_ = db_.AddAction(true, true);
    policy_ = db_.AddPolicy(allow_, allow_, allow_);
    db_.SetDefaultPolicy(policy_);
    guid_ = CString(GuidToRegistryString(db_.PolicyGuid(policy_))).ToUtf8();
    db_.AddCacheRow(u"shop.example", 0);
    db_.AddCacheRow(u"4.3.2.1.IN-ADDR.ARPA", 0);
    ASSERT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter_)), S_OK);
    setenv("BRENVIK_CODEPAGE", "UTF-8", 1);
  }
  void TearDown() override {
    if (filter_ != nullptr) filter_->Release();
    unsetenv("BRENVIK_CODEPAGE");
  }

  bool Allowed(const std::u16string& url) {
    _CHECK_PARAMS p{};
    CComBSTR sid(kUser), address(url);
    EXPECT_EQ(filter_->CheckURL(sid, address, &p), S_OK);
    return p.bCheckSuccess == VARIANT_TRUE;
  }
  std::string File(const std::string& name) {
    std::ifstream in(folder_.File(name), std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  TestDatabase db_;
  TempFolder folder_;
  IFilter2* filter_ = nullptr;
  int64_t allow_ = 0;
  int64_t policy_ = 0;
  std::string guid_;
};

TEST_F(LoadedExchange, AListFileImportedByTheHostIsWhatTheNextCheckFinds) {
  ASSERT_TRUE(Allowed(u"shop.example/page"));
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
  EXPECT_NE(missing.out.find("\"hr\":\"0x80070002\""), std::string::npos) << missing.out;
  EXPECT_NE(missing.out.find("cannot be read"), std::string::npos) << "the reason the library logged: " << missing.out;
  EXPECT_FALSE(Allowed(u"shop.example/page")) << "a failed import changes nothing";
  const HostRun unknown = Host("lists export {00000000-0000-0000-0000-000000000001} " + folder_.File("x.txt"));
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.out.find("no policy has the GUID"), std::string::npos) << unknown.out;
  EXPECT_EQ(Host("lists copy '" + guid_ + "' x").status, 2);
}

TEST_F(LoadedExchange, APolicyExportedEditedAndImportedByTheHostTakesEffect) {
  const HostRun shown = Host("policy export '" + guid_ + "'");
  ASSERT_EQ(shown.status, 0) << shown.out;
  EXPECT_NE(shown.out.find("\"xml\":\"<policy id=\\\"" + guid_ + "\\\""), std::string::npos) << shown.out;

  ASSERT_EQ(Host("policy export '" + guid_ + "' " + folder_.File("policy.xml")).status, 0);
  std::string xml = File("policy.xml");
  ASSERT_EQ(xml.rfind("<policy ", 0), 0u) << xml;
  const size_t end = xml.rfind("</policy>");
  const std::string lists = "<lists><blackurls><url>https://user@Shop.Example:8443</url></blackurls></lists>";
  xml = end == std::string::npos ? xml.substr(0, xml.size() - 2) + ">" + lists + "</policy>"
                                 : xml.substr(0, end) + lists + "</policy>";
  std::ofstream(folder_.File("edited.xml")) << xml;

  ASSERT_EQ(Host("policy import " + folder_.File("edited.xml")).status, 0);
  EXPECT_TRUE(Allowed(u"shop.example/page")) << "an existing policy stays without --update";
  const HostRun updated = Host("policy import " + folder_.File("edited.xml") + " --update");
  ASSERT_EQ(updated.status, 0) << updated.out;
  EXPECT_FALSE(Allowed(u"shop.example/page"));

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

// The answer of an import says what it stored and what it skipped, and why; one that stored
// nothing says so.
TEST_F(LoadedExchange, APolicyImportSaysWhatItStoredAndWhatItSkipped) {
  const std::string other = "{11111111-2222-3333-4444-555555555555}";
  const std::string action = std::to_string(allow_);
  std::ofstream(folder_.File("mixed.xml"))
      << "<policies default=\"" << guid_ << "\"><policy name=\"no id\"/><policy id=\"" << guid_
      << "\" known=\"" << action << "\" unknown=\"" << action << "\" indefinites=\"" << action
      << "\"/><policy id=\"{11111111-2222-3333-4444-555555555556}\""
      << " known=\"0\" unknown=\"" << action << "\"/><policy id=\"" << other << "\" known=\"" << action
      << "\" unknown=\"" << action << "\" indefinites=\"" << action << "\"/></policies>";
  const std::string noId =
      "{\"element\":1,\"why\":\"it has no usable \\\"id\\\" (a GUID in braces)\",\"reason\":\"policy 1 of the "
      "document has no usable \\\"id\\\" (\\\"\\\")\"}";
  const std::string noAction =
      "{\"element\":3,\"why\":\"its \\\"known\\\" or \\\"unknown\\\" action is missing, 0 or less\",\"reason\":"
      "\"policy 3 of the document, {11111111-2222-3333-4444-555555555556}, has no \\\"known\\\" or \\\"unknown\\\" action "
      "above 0\"}";
  const HostRun first = Host("policy import " + folder_.File("mixed.xml"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find("\"update\":false,\"imported\":1,\"updated\":0,\"skipped\":[" + noId +
                           ",{\"element\":2,\"why\":\"its policy exists, and --update was not given to overwrite "
                           "it\",\"reason\":\"policy 2 of the document, " + guid_ +
                           ", exists and is not overwritten\"}," + noAction + "]}"),
            std::string::npos)
      << first.out;
  const HostRun second = Host("policy import " + folder_.File("mixed.xml") + " --update");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NE(second.out.find("\"update\":true,\"imported\":0,\"updated\":2,\"skipped\":[" + noId + "," + noAction + "]}"),
            std::string::npos)
      << "the policy the first import stored exists now: " << second.out;
  EXPECT_EQ(second.out.find("warning"), std::string::npos) << second.out;

  std::ofstream(folder_.File("nothing.xml")) << "<policies default=\"x\"><policy name=\"no id\"/></policies>";
  const HostRun nothing = Host("policy import " + folder_.File("nothing.xml"));
  EXPECT_EQ(nothing.status, 0) << nothing.out;
  EXPECT_NE(nothing.out.find("\"imported\":0,\"updated\":0,"), std::string::npos) << nothing.out;
  EXPECT_NE(nothing.out.find("\"warning\":\"the document stored no policy\"}"), std::string::npos) << nothing.out;
  EXPECT_NE(nothing.out.find("brenvik-host policy: the document stored no policy"), std::string::npos) << nothing.out;
}

TEST_F(LoadedExchange, AListImportSaysHowManyEntriesItStoredAndWhichLinesItSkipped) {
  std::ofstream(folder_.File("lines.txt")) << "-,shop.example\r\n\r\nno comma here\r\n+,docs.example\n-,\n+,   \n  \n";
  const HostRun imported = Host("lists import '" + guid_ + "' " + folder_.File("lines.txt"));
  ASSERT_EQ(imported.status, 0) << imported.out;
  const std::string file = folder_.File("lines.txt");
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
