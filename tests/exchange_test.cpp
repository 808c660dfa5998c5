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

}  // namespace
