/*
 * Runs the list text file's import and export through the ISettings object, against a test
 * database and a temporary folder. A test puts rows into the database or bytes into a file, makes
 * the call, and compares the file's bytes or the policy's stored rows. The policy has to be
 * imported first, because the calls name it by GUID while rows inserted by hand need its database
 * id. Refusals are judged by an unchanged snapshot and by the text of the logged error.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/url_lists.h"
#include "manager/services/exchange_session_fixture.h"
#include "testing/temp_folder.h"

namespace {

using namespace testing_support;

// The fixture with a policy of its own and the code page set for each test.
class ListTextFile : public PolicyExchange {
 protected:
  void SetUp() override {
    // The base fixture goes first: the import and the id lookup below work on what it sets up.
    PolicyExchange::SetUp();
    ASSERT_EQ(Import(PolicyXml(kImported)), S_OK);
    policy_ = PolicyId(kImported);
    UseCodePage("UTF-8");
  }
  // The environment belongs to the whole process, so a code page left set would reach the tests
  // that run after this one.
  void TearDown() override { unsetenv("BRENVIK_CODEPAGE"); }

  // The last argument lets a test replace the code page that SetUp has already set.
  static void UseCodePage(const char* name) { setenv("BRENVIK_CODEPAGE", name, 1); }

  HRESULT ImportFile(const std::string& bytes, const char* guid = kImported) {
    // Binary mode keeps CR LF and bytes above 0x7F as given. The stream is a temporary, so the
    // file is flushed and closed before the import opens it.
    std::ofstream(folder_.File("lists.txt"), std::ios::binary) << bytes;
    return ImportPath(folder_.File("lists.txt"), guid);
  }
  HRESULT ImportPath(const std::string& path, const char* guid = kImported) {
    CComBSTR name(CString::FromUtf8(path).str());
    return settings_->ImportListsFromFile(Guid(guid), name.m_str);
  }
  HRESULT ExportPath(const std::string& path, const char* guid = kImported) {
    CComBSTR name(CString::FromUtf8(path).str());
    return settings_->ExportListsToFile(Guid(guid), name.m_str);
  }
  // A file that does not exist reads as the empty string, the same as an empty file.
  std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

  TempFolder folder_;
  int64_t policy_ = 0;
};

TEST_F(ListTextFile, ExportWritesBlackLinesThenWhiteLinesWithoutTimedEntries) {
  // The white row goes in first, so the black lines leading the file shows that the order comes
  // from the lists and not from the rows.
  db_.AddListRow(u"w.example/a?b=1", kWhiteList, policy_);
  db_.AddListRow(u"black.example", kBlackList, policy_);
  db_.AddListRow(u"timed.example", kBlackList, policy_, 1.0, 2.0);
  db_.AddListRow(u"4.3.2.1.IN-ADDR.ARPA", kBlackList, policy_);
  ASSERT_EQ(ExportPath(folder_.File("out.txt")), S_OK) << LastError();
  EXPECT_EQ(FileBytes(folder_.File("out.txt")), "-,black.example\r\n-,1.2.3.4\r\n+,w.example/a?b=1\r\n");
}

TEST_F(ListTextFile, ExportWritesTheCodePageAndItsDefaultCharacter) {
  UseCodePage("CP1251");
  // The ideograph U+4E2D has no byte in CP1251 and comes out as "?", while each Cyrillic letter
  // takes one byte.
  db_.AddListRow(u"пример.рф/путь\u4E2D", kBlackList, policy_);
  ASSERT_EQ(ExportPath(folder_.File("out.txt")), S_OK) << LastError();
  EXPECT_EQ(FileBytes(folder_.File("out.txt")), "-,\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/\xEF\xF3\xF2\xFC?\r\n");
}

TEST_F(ListTextFile, AnExportWithNothingToWriteLeavesTheFileAlone) {
  std::ofstream(folder_.File("out.txt")) << "kept";
  // With only a timed entry the text stays empty, and the export returns before it opens the file,
  // so "kept" survives.
  db_.AddListRow(u"timed.example", kWhiteList, policy_, 1.0, 2.0);
  EXPECT_EQ(ExportPath(folder_.File("out.txt")), S_OK);
  EXPECT_EQ(FileBytes(folder_.File("out.txt")), "kept");
  EXPECT_EQ(ExportPath(folder_.File("out.txt"), kSecond), E_FAIL) << "an unknown policy";
  EXPECT_TRUE(Errors().empty());
}

TEST_F(ListTextFile, AFileThatCannotBeWrittenIsAnError) {
  db_.AddListRow(u"black.example", kBlackList, policy_);
  // The folder "missing" does not exist, so opening fails and the errno is turned into the Win32
  // code inside the HRESULT.
  EXPECT_EQ(ExportPath(folder_.File("missing/out.txt")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(LastError().find("Ошибка экспорта данных: "), std::string::npos);
  EXPECT_NE(LastError().find("cannot be written"), std::string::npos) << LastError();
  EXPECT_EQ(ExportPath(folder_.path()), E_INVALIDARG) << "a folder";
  EXPECT_EQ(ExportPath("/dev/null"), E_INVALIDARG) << "a device is never written";
  // The length is given because the text holds a NUL after its first character; read as a C string
  // it would name the file "a".
  CComBSTR withNul(std::u16string(u"a\0b", 3));
  EXPECT_EQ(settings_->ExportListsToFile(Guid(kImported), withNul.m_str), E_INVALIDARG);
  EXPECT_EQ(settings_->ImportListsFromFile(Guid(kImported), nullptr), E_INVALIDARG);
}

TEST_F(ListTextFile, ImportReadsEachLineBySignAndStoredForm) {
  db_.AddListRow(u"old.example", kWhiteList, policy_);
  db_.AddListRow(u"timed.example", kBlackList, policy_, 1.0, 2.0);
  const std::string file =
      "+,white.example\r\n"
      " + , spaced.example \r\n"
      "-,black.example\n"
      "x,other-sign.example\n"
      ",empty-sign.example\n"
      "nocomma.example\n"
      "\n"
      "-,a,b\n"
      "-,\n"
      "-,http://u:p@Host.COM:81/x?b=2&a=1#f\n"
      "-,10.1.2.3\r\n"
      "+,last.example";
  ASSERT_EQ(ImportFile(file), S_OK) << LastError();
  EXPECT_EQ(ListRows(kImported), (std::vector<std::string>{"-black.example", "-other-sign.example",
                                                           "-empty-sign.example", "-a,b", "-host.com/x?a=1&b=2",
                                                           "-3.2.1.10.IN-ADDR.ARPA", "+white.example",
                                                           "+spaced.example", "+last.example"}))
      << "every old entry goes, timed ones too; an empty address is no entry";
  using Facts = std::vector<std::pair<HRESULT, DWORD>>;
  EXPECT_EQ(PolicyExchange::Facts(),
            (Facts{{IMPORT_S_ENTRIES_STORED, 9}, {IMPORT_S_LINE_WITHOUT_COMMA, 6}, {IMPORT_S_LINE_WITHOUT_ADDRESS, 9}}))
      << "the report a caller finds after the import; the blank line 7 is no skip";
}

TEST_F(ListTextFile, EverySpellingOfAnEntryIsImportedAsOneText) {
  // Equal stored forms are not merged: three black lines give three rows with the same text.
  ASSERT_EQ(ImportFile("-,casino.example\n-,CASINO.example:443\n-,http://user@casino.example.\n"
                       "+,shop.example/buy?z=1&a=2\n+,HTTP://Shop.Example:80/buy?a=2&z=1#top\n"),
            S_OK)
      << LastError();
  EXPECT_EQ(ListRows(kImported),
            (std::vector<std::string>{"-casino.example", "-casino.example", "-casino.example",
                                      "+shop.example/buy?a=2&z=1", "+shop.example/buy?a=2&z=1"}));
}

TEST_F(ListTextFile, ImportCutsLongEntriesAndReadsTheCodePage) {
  UseCodePage("CP1251");
  const std::string path(3000, 'p');
  ASSERT_EQ(ImportFile("-,long.example/" + path + "\r\n+,\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4\r\n"), S_OK) << LastError();
  const std::vector<std::string> rows = ListRows(kImported);
  ASSERT_EQ(rows.size(), 2u);
  // The first character is the list's sign. The address has 13 + 3000 = 3013 characters and is cut
  // to 2047.
  EXPECT_EQ(CString::FromUtf8(rows[0].substr(1)).GetLength(), 2047);
  EXPECT_EQ(rows[1], "+xn--e1afmkfd.xn--p1ai") << "an internationalised host in the form the URL check folds it to";

  // CP1251 is still set, so the three bytes become characters in front of "+". The sign is then no
  // longer exactly "+", and the entry goes to the black list.
  EXPECT_EQ(ImportFile("\xEF\xBB\xBF+,bom.example\r\n"), S_OK);
  EXPECT_EQ(ListRows(kImported), std::vector<std::string>{"-bom.example"})
      << "a byte-order mark belongs to the first sign";
}

TEST_F(ListTextFile, ARefusedLineOrAFileThatCannotBeReadChangesNothing) {
  db_.AddListRow(u"old.example", kWhiteList, policy_);
  const std::string before = Snapshot();
  EXPECT_EQ(ImportFile("-,fine.example\n-," + std::string(600, 'h') + "\n"), E_INVALIDARG);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(LastError().find("the line 2 of"), std::string::npos) << LastError();
  EXPECT_EQ(ImportPath(folder_.File("missing.txt")), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(LastError().find("cannot be read"), std::string::npos) << LastError();
  EXPECT_EQ(ImportPath(folder_.path()), E_INVALIDARG);
  EXPECT_EQ(ImportPath("/dev/zero"), E_INVALIDARG) << "never read from a device";
  EXPECT_EQ(Snapshot(), before);
  UseCodePage("NO-SUCH-CODEPAGE");
  EXPECT_EQ(ImportFile("-,x.example\n"), E_FAIL);
  EXPECT_NE(LastError().find("the code page \"NO-SUCH-CODEPAGE\" is not known"), std::string::npos) << LastError();
  EXPECT_EQ(Snapshot(), before);

  // Moves the mark past the errors logged above, so that the check of Errors() below sees only
  // what the unknown policy logs.
  mark_ = NewestEventLogId();
  UseCodePage("UTF-8");
  EXPECT_EQ(ImportFile("-,x.example\n", kSecond), E_FAIL) << "an unknown policy";
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(Errors().empty());
  // No line means no entry to write, but the old rows are still deleted.
  EXPECT_EQ(ImportFile(""), S_OK);
  EXPECT_TRUE(ListRows(kImported).empty()) << "an empty file empties both lists";
}

TEST_F(ListTextFile, AnExportImportedAgainKeepsTheEntriesWithoutATimeWindow) {
  // Written in stored form, black before white, so the list can be compared directly with what
  // ListRows gives after the round trip.
  const std::vector<std::string> entries = {"-black.example/p?a=1&b=2", "-4.3.2.1.IN-ADDR.ARPA", "+white.example"};
  for (const std::string& e : entries) {
    db_.AddListRow(CString::FromUtf8(e.substr(1)), e[0] == '+' ? kWhiteList : kBlackList, policy_);
  }
  db_.AddListRow(u"timed.example", kWhiteList, policy_, 1.0, 2.0);
  ASSERT_EQ(ExportPath(folder_.File("round.txt")), S_OK);
  ASSERT_EQ(ImportPath(folder_.File("round.txt")), S_OK) << LastError();
  EXPECT_EQ(ListRows(kImported), entries) << "an IPv4 entry is stored in the form the URL check looks up again";
}

}  // namespace
