/*
 * Tests the import and export of policy documents through the ISettings object, together with the
 * value forms and the work time clean-up they rest on. Most tests build a document with PolicyXml,
 * import it, and then read the tables column by column or export the policy again and compare
 * structures. Values that an import would refuse or change are put into the tables with SQL.
 * Failures must leave the database snapshot as it was, and the event log is read from mark_
 * onward, so a test that logs several times moves the mark between its steps. Named events and
 * access lists show what happens after the commit.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "database/system_lists.h"
#include "manager/services/exchange_session_fixture.h"
#include "interfaces/settings_interfaces.h"
#include "interfaces/system_interfaces.h"
#include "manager/manager.h"
#include "manager/services/policy_document.h"
#include "manager/services/policy_import.h"
#include "platform/account.h"
#include "platform/com_object.h"
#include "platform/event_log.h"
#include "platform/named_event.h"
#include "platform/xml_document.h"
#include "support/event_log_writer.h"
#include "support/sql_helpers.h"
#include "testing/access_lists.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"
#include "testing/temp_folder.h"

namespace {

using namespace testing_support;

TEST(PolicyDocumentForms, TimesOfDayReadAndWriteAsTheFormatHasThem) {
  using policy_document::ParseTimeOfDay;
  using policy_document::TimeOfDayText;
  EXPECT_EQ(TimeOfDayText(0.0), CString(u"00:00:00"));
  EXPECT_EQ(TimeOfDayText(0.75), CString(u"18:00:00"));
  // The whole part 45000 is the day and .5 is noon, so one second more gives 12:00:01. Such a sum
  // is not exact in binary, which is why the second has to be rounded and not cut.
  EXPECT_EQ(TimeOfDayText(45000.5 + 1.0 / 86400), CString(u"12:00:01")) << "the time of day alone";
  // This value is finite, so it passes the finiteness test and is refused by the date conversion
  // itself.
  EXPECT_EQ(TimeOfDayText(1e300), CString(u"Invalid DateTime"));
  EXPECT_EQ(TimeOfDayText(std::numeric_limits<double>::quiet_NaN()), CString(u"Invalid DateTime"));
  // The value 0.0 stands both for midnight, as in "12:00 AM", and for refused text. "10:5:00" is
  // refused for its single minute digit and "13:00 PM" because a 12-hour clock ends at 12, while
  // "8:30" shows that the hour may have one digit and the seconds may be absent.
  const std::pair<const char16_t*, DATE> cases[] = {
      {u"08:30:00", 8.5 / 24},  {u"8:30", 8.5 / 24},       {u" 23:59:59 ", 86399.0 / 86400},
      {u"12:00 AM", 0.0},       {u"1:15 PM", 13.25 / 24},  {u"25:00:00", 0.0},
      {u"10:60:00", 0.0},       {u"10:5:00", 0.0},         {u"noon", 0.0},
      {u"", 0.0},               {u"10:00:00x", 0.0},       {u"13:00 PM", 0.0},
  };
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(ParseTimeOfDay(text), value) << CString(text).ToUtf8();
}

TEST(PolicyDocumentForms, WordsAreReadWhateverTheirCaseAndNothingElseIs) {
  using policy_document::ParseXmlBool;
  using policy_document::ValueOf;
  for (const char16_t* yes : {u"true", u"True", u"TRUE"}) EXPECT_EQ(ParseXmlBool(yes, 0), 1) << CString(yes).ToUtf8();
  for (const char16_t* no : {u"false", u"False", u"fALSE"}) EXPECT_EQ(ParseXmlBool(no, 1), 0) << CString(no).ToUtf8();
  // The last text ends in a Cyrillic letter that only looks like "e". The fallback 7 is neither 0
  // nor 1, so getting it back proves that no flag was read.
  for (const char16_t* other : {u"1", u" true", u"", u"yes", u"tru\u0435"}) {
    EXPECT_EQ(ParseXmlBool(other, 7), 7) << CString(other).ToUtf8();
  }
  EXPECT_EQ(ValueOf(policy_document::kProcessAccess, u"AllBlock"), std::optional<int16_t>(1));
  EXPECT_EQ(ValueOf(policy_document::kDeviceAccess, u"OnlyOneBlock"), std::optional<int16_t>(2));
  EXPECT_EQ(ValueOf(policy_document::kStandbyModes, u"SHUTDOWN"), std::optional<int16_t>(2));
  // "allow " with a blank after it is no match: words are compared whole and are not trimmed.
  for (const char16_t* other : {u"deny", u"allow ", u""}) {
    EXPECT_EQ(ValueOf(policy_document::kDeviceAccess, other), std::nullopt) << CString(other).ToUtf8();
  }
}

TEST(NormalizeWorkTimes, DropsDaysOutsideTheWeekClampsAndKeepsTheLongerOfOverlappingWindows) {
  struct Case {
    const char* name;
    std::vector<WORKTIME> in;
    std::vector<WORKTIME> out;
  };
  // Times are seconds of the day, 0 to 86400. Windows that only touch, one ending at 3600 and the
  // next starting there, are both kept. In the case of three windows on day 0, the first (100
  // long) loses to the second (3600), which moves into its place and then loses to the third
  // (7150); a loop that stepped on after a removal would miss that second comparison.
  const Case cases[] = {
      {"days outside 0 to 6", {{7, 0, 100}, {-1, 0, 100}, {1, 0, 100}}, {{1, 0, 100}}},
      {"clamped", {{1, -50, 90000}}, {{1, 0, 86400}}},
      {"touching windows stay", {{2, 0, 3600}, {2, 3600, 7200}}, {{2, 0, 3600}, {2, 3600, 7200}}},
      {"the shorter goes", {{3, 0, 3600}, {3, 1800, 9000}}, {{3, 1800, 9000}}},
      {"of equal ones the later goes", {{4, 0, 3600}, {4, 0, 3600}}, {{4, 0, 3600}}},
      {"two bad days in a row", {{8, 0, 1}, {9, 0, 1}, {5, 0, 1}}, {{5, 0, 1}}},
      {"other days never overlap", {{1, 0, 3600}, {2, 0, 3600}}, {{1, 0, 3600}, {2, 0, 3600}}},
      {"the one that takes a removed place is compared too",
       {{0, 0, 100}, {0, 0, 3600}, {0, 50, 7200}},
       {{0, 50, 7200}}},
      {"the same end overlaps", {{6, 100, 200}, {6, 0, 200}}, {{6, 0, 200}}},
      {"inverted windows are left as they are", {{1, 500, 100}}, {{1, 500, 100}}},
  };
  for (const Case& c : cases) {
    // NormalizeWorkTimes edits the vector in place, so each case works on a copy.
    std::vector<WORKTIME> times = c.in;
    NormalizeWorkTimes(times);
    // The sizes must match before the loop below indexes both vectors.
    ASSERT_EQ(times.size(), c.out.size()) << c.name;
    for (size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(times[i].m_dayOfWeek, c.out[i].m_dayOfWeek) << c.name << " " << i;
      EXPECT_EQ(times[i].m_timeFrom, c.out[i].m_timeFrom) << c.name << " " << i;
      EXPECT_EQ(times[i].m_timeTo, c.out[i].m_timeTo) << c.name << " " << i;
    }
  }
}

TEST_F(PolicyExchange, ExportsTheBuiltInPolicyOfANewDatabaseAsTheFormatDescribesIt) {
  std::string weekdays;
  // The built-in policy is open all day on days 0 to 6, so its export carries seven windows from 0
  // to 86400.
  for (int day = 0; day < 7; ++day) weekdays += "<time day=\"" + std::to_string(day) + "\" from=\"0\" to=\"86400\"/>";
  const std::string expected =
      std::string("<policy id=\"") + kBuiltin + "\" idBase=\"" + kNullGuid +
      "\" name_ru=\"Все запрещено\" description_ru=\"Доступ запрещен ко всем доменным адресам. Статистика запросов "
      "ведется. Режим фильтрации встроенный, редактированию не подлежит.\" standard=\"true\" cookies=\"true\" "
      "banners=\"true\" viewhtml=\"true\" postquery=\"false\" safesearch=\"true\" known=\"2\" unknown=\"2\" "
      "indefinites=\"2\" dynamic=\"1\" content=\"true\" processing=\"true\" stealth=\"false\" blocktext=\"\" "
      "redirect=\"\" blocktskman=\"false\" blockregedt=\"false\" blockctrlpan=\"false\" blockrunprog=\"false\" "
      "blocksearch=\"false\" blocknet=\"false\"><standby mode=\"online\" time=\"00:00:00\"/><worktimes>" +
      weekdays + "</worktimes></policy>";
  // Both texts go through Structure, so the comparison is of elements, attributes and text and not
  // of raw bytes.
  EXPECT_EQ(Structure(Export(kBuiltin)), Structure(expected));
}

class EnglishExchange : public PolicyExchange {
 protected:
  // The setting that picks the language of a new database's texts. With 2 the built-in policy is
  // named "Block access", where the default fixture gives the Russian name, yet the export still
  // puts it into "name_ru".
  LONG Locality() override { return 2; }
};

TEST_F(EnglishExchange, TheNameInTheSettingsLanguageGoesIntoName_ru) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(Export(kBuiltin).c_str()));
  EXPECT_STREQ(document.child("policy").attribute("name_ru").value(), "Block access");
}

TEST_F(PolicyExchange, ExportLeavesOutWhatXml10CannotCarryAndSaysWhat) {
  ASSERT_EQ(Import(PolicyXml(kImported, "name_ru=\"Office\" description_ru=\"Desk\"",
                             "<extentions><extention name=\"EXE\"/></extentions>"
                             "<lists><blackurls><url>good.example</url></blackurls></lists>"
                             "<processes><process access=\"allow\">a.exe</process></processes>")),
            S_OK);
  const std::vector<std::string> row = PolicyRow(kImported);
  const std::string id = row[0];
  // Writes the text straight into the string table. An import could not put these characters
  // there, because a document holding them would not load.
  const auto setText = [&](const std::string& stringId, const char16_t* text) {
    db_.Exec("UPDATE USysTable32 SET Field4=" + db_.Enc(text) + " WHERE Field2=" + stringId);
  };
  setText(row[3], u"Off\u0001ice");
  // U+FFFF and the vertical tab U+000B are both outside the characters XML 1.0 allows, one at each
  // end of the text.
  setText(row[4], u"\uFFFFDesk\u000B");
  db_.Exec("INSERT INTO USysTable34(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(u"b\u001B.exe") + "," +
           db_.EncShort(1) + ")");
  db_.AddListRow(u"bad\u0008.example", kBlackList, std::stoll(id));
  // An extension takes two rows: its name in USysTable20 and the link from the policy to it in
  // USysTable21.
  const int64_t extension = db_.Exec("INSERT INTO USysTable20(Field2,Field3) VALUES(1," + db_.Enc(u"Z\u0001P") + ")");
  db_.Exec("INSERT INTO USysTable21(Field1,Field2) VALUES(" + id + "," + std::to_string(extension) + ")");

  const std::string xml = Export(kImported);
  XmlDocument document;
  // Loading the export again is the real check, since a single forbidden character would make the
  // parser refuse the whole document.
  ASSERT_TRUE(document.loadXML(CString::FromUtf8(xml))) << "the document is XML 1.0: " << xml;
  const std::string structure = Structure(xml);
  // The two kinds of value are treated differently: name and description are written without the
  // bad characters, while an extension, address or process name that holds one is left out as a
  // whole item.
  EXPECT_NE(structure.find("name_ru=[Office] description_ru=[Desk]"), std::string::npos) << structure;
  EXPECT_NE(structure.find("<extentions><extention name=[EXE]></></>"), std::string::npos) << structure;
  EXPECT_NE(structure.find("<blackurls><url>\"good.example\"</></>"), std::string::npos) << structure;
  EXPECT_NE(structure.find("<processes><process access=[allow]>\"a.exe\"</></>"), std::string::npos) << structure;
  std::u16string warning;
  // No break here: if several warnings match, the last one read is compared.
  for (const EventLogRecord& r : ReadEventLog(mark_)) {
    if (r.source == kSourceServiceTarnwick && r.type == EVENTLOG_WARNING_TYPE) warning = r.message;
  }
  const std::u16string expected[] = {
      std::u16string(u"Экспорт политики ") + CString::FromUtf8(kImported).str(),
      u"Записаны без них: name_ru, description_ru.",
      u"extentions/extention \"ZP\"",
      u"lists/blackurls/url \"bad.example\"",
      u"processes/process \"b.exe\"",
  };
  for (const std::u16string& part : expected) {
    EXPECT_NE(warning.find(part), std::u16string::npos) << CString(part) << " in " << CString(warning);
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PolicyExchange, AnUnknownGuidExportsTheEmptyDocument) {
  BSTR text = nullptr;
  // An unknown policy is no failure here: the call succeeds with an empty string, which the caller
  // still has to free.
  ASSERT_EQ(settings_->ExportPolicyToString(Guid(kImported), &text), S_OK);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  EXPECT_EQ(settings_->ExportPolicyToString(Guid(kImported), nullptr), E_POINTER);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PolicyExchange, ExportWritesEachStoredValueInItsForm) {
  ASSERT_EQ(Import(PolicyXml(kImported, "known=\"3\" unknown=\"1\"")), S_OK);
  const int64_t id = PolicyId(kImported);
  const std::string row = "USysTable4 SET ";
  struct Case {
    std::string set;
    const char* path;  // an attribute of the policy or of its standby element
    const char* text;
  };
  // Each case changes one column by SQL and reads one attribute. A standby mode of 3 has no word
  // and falls back to "online", the word of 0. Any flag other than 0, such as 9, becomes "true".
  // Field2 is stored plain and the others encrypted, hence the different ways of writing the
  // values.
  const Case cases[] = {
      {"Field20=" + db_.EncShort(1), "standby/@mode", "standby"},
      {"Field20=" + db_.EncShort(2), "standby/@mode", "shutdown"},
      {"Field20=" + db_.EncShort(3), "standby/@mode", "online"},
      {"Field21=" + db_.EncDouble(0.75), "standby/@time", "18:00:00"},
      {"Field21=" + db_.EncDouble(1e300), "standby/@time", "Invalid DateTime"},
      {"Field2=-5", "@known", "-5"},
      {"Field13=" + db_.EncInt(-7), "@dynamic", "-7"},
      {"Field6=" + db_.EncInt(9), "@banners", "true"},
  };
  for (const Case& c : cases) {
    // Changes pile up from case to case, which does no harm because a case looks only at the
    // attribute it has just set.
    db_.Exec("UPDATE " + row + c.set + " WHERE Field1=" + std::to_string(id));
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(Export(kImported).c_str()));
    EXPECT_STREQ(document.child("policy").select_node(c.path).attribute().value(), c.text) << c.set;
  }
  // The restriction switches live in a row of their own. Without it the export leaves out all six
  // attributes and does not write them as "false".
  db_.Exec("DELETE FROM USysTable33 WHERE Field2=" + std::to_string(id));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(Export(kImported).c_str()));
  for (const char16_t* name : policy_document::kRestrictionNames) {
    EXPECT_FALSE(document.child("policy").attribute(CString(name).ToUtf8().c_str())) << "no restrictions row";
  }
  EXPECT_EQ(std::string(document.child("policy").first_child().name()), "standby")
      << "a policy with no lists has its standby element alone";
  EXPECT_FALSE(document.child("policy").first_child().next_sibling());
}

TEST_F(PolicyExchange, AccessValuesOutsideTheirWordsExportAsAllow) {
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<processes><process access=\"networkblock\">a.exe</process></processes>")),
            S_OK);
  const std::string id = std::to_string(PolicyId(kImported));
  // Access 5 has to come in by SQL, as the import refuses words outside the table and so could not
  // store it. The export writes the word of 0 for it. The same number 2 reads "networkblock" for a
  // process and "onlyoneblock" for a device.
  db_.Exec("INSERT INTO USysTable34(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(u"b.exe") + "," +
           db_.EncShort(5) + ")");
  db_.Exec("INSERT INTO USysTable35(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(u"/dev/x") + "," +
           db_.EncShort(2) + ")");
  db_.Exec("INSERT INTO USysTable35(Field2,Field3,Field4) VALUES(" + id + "," + db_.Enc(u"/dev/y") + "," +
           db_.EncShort(5) + ")");
  EXPECT_NE(Structure(Export(kImported))
                .find("<processes><process access=[networkblock]>\"a.exe\"</><process access=[allow]>\"b.exe\"</>"
                      "</><devices><device access=[onlyoneblock]>\"/dev/x\"</><device access=[allow]>\"/dev/y\"</>"
                      "</></>"),
            std::string::npos)
      << Structure(Export(kImported));
}

TEST_F(PolicyExchange, ImportsANewPolicyWithEveryValueInItsColumn) {
  // The document names a category by its code, 7, while the link table holds the row id returned
  // here.
  const int64_t category = db_.AddCategory(7);
  // Groups mix good items with ones to drop. "7" and "007" are the same number and link once;
  // codes that are empty or unknown are left out. " 25abc" reads as 25 and repeats the first port.
  // "ZIP " with its blank matches no extension. The second standby element, the unknown attribute
  // "name_en" and the element "other" change nothing.
  const std::string xml =
      std::string("<policies default=\"") + kImported + "\">" +
      PolicyXml(kImported,
                "idBase=\"{25D8A183-6F75-4F9E-9611-9D212E910A70}\" name_ru=\"\" description_ru=\"Тест\" known=\"3\" "
                "unknown=\"1\" indefinites=\"\" dynamic=\"-3\" cookies=\"False\" standard=\"True\" banners=\"1\" "
                "blocktskman=\"true\" blockrunprog=\"true\" name_en=\"ignored\"",
                "<standby mode=\"shutdown\" time=\"08:30:00\"/><standby mode=\"standby\"/>"
                "<categories><category guid=\"7\"/><category guid=\"007\"/><category guid=\"7\"/>"
                "<category guid=\"\"/><category guid=\"99\"/></categories>"
                "<ports><port num=\"25\"/><port num=\" 25abc\"/><port num=\"9999\"/><port num=\"110\"/></ports>"
                "<extentions><extention name=\"EXE\"/><extention name=\"exe\"/><extention name=\"ZIP \"/>"
                "</extentions>"
                "<worktimes><time day=\"1\" from=\"-50\" to=\"90000\"/><time day=\"7\" from=\"0\" to=\"100\"/>"
                "<time day=\"3\" from=\"0\" to=\"3600\"/><time day=\"3\" from=\"1800\" to=\"9000\"/><time/>"
                "</worktimes>"
                "<trafficlimit><limit type=\"2\" valuein=\"10\" valueout=\"20\"/><limit type=\"2\" valuein=\"99\"/>"
                "<limit type=\"4\"/><limit type=\"0\"/></trafficlimit>"
                "<timelimit><limit value=\"60\"/><limit type=\"1\" value=\"5\"/></timelimit>"
                "<processes><process access=\"allblock\">a.exe</process><process>noaccess.exe</process>"
                "<process access=\"allow\"></process><process access=\"networkblock\">b.exe</process></processes>") +
      "<other/></policies>";
  ASSERT_EQ(Import(xml), S_OK) << LastError();
  EXPECT_TRUE(Errors().empty());
  // The row is indexed from 0 while the columns are named from 1, so row[5] is Field6.
  const std::vector<std::string> row = PolicyRow(kImported);
  ASSERT_FALSE(row.empty());
  const std::string id = row[0];
  EXPECT_EQ(row[1], "3");
  EXPECT_EQ(row[2], "1");
  // An empty name is replaced by a fixed text; an empty description, tested elsewhere, stays
  // empty.
  EXPECT_EQ(StringText(row[3]), "[indefinite]");
  EXPECT_EQ(StringText(row[4]), "Тест");
  EXPECT_EQ(Int(row[5]), 0) << "banners: \"1\" is no flag word";
  EXPECT_EQ(Int(row[6]), 0) << "cookies: \"False\" is the flag word in another case";
  EXPECT_EQ(Int(row[7]), 1) << "standard: \"True\"";
  // An empty or missing "indefinites" gives 4, whereas text without digits gives 0.
  EXPECT_EQ(row[8], "4") << "an empty indefinites";
  // These flags are absent from the element and default to 1. "stealth", checked below, is the one
  // that defaults to 0.
  for (int column : {9, 10, 11, 13, 21}) EXPECT_EQ(Int(row[column]), 1) << "Field" << column + 1;
  EXPECT_EQ(Int(row[12]), 1) << "a negative dynamic";
  EXPECT_EQ(Int(row[16]), 0) << "stealth";
  EXPECT_EQ(Text(row[17]), kImported);
  EXPECT_EQ(Text(row[18]), kBuiltin);
  EXPECT_EQ(db_.DecShort(row[19].c_str()), 2) << "the first standby element";
  EXPECT_DOUBLE_EQ(db_.DecDouble(row[20].c_str()), 8.5 / 24);

  // The default policy is a single row, so naming the new policy replaces the old default and does
  // not add a second.
  EXPECT_EQ(Plain("SELECT Field1 FROM USysTable9"), std::vector<int64_t>{std::stoll(id)}) << "the default";
  // Field3 to Field8 follow the order of the six restriction names, so "blocktskman" is in Field3
  // and "blockrunprog" in Field6. Field4, "blockregedt", was not given and stays 0.
  EXPECT_EQ(Ints("SELECT Field3 FROM USysTable33 WHERE Field2=" + id + " UNION ALL SELECT Field6 FROM USysTable33 "
                 "WHERE Field2=" + id),
            (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(Ints("SELECT Field4 FROM USysTable33 WHERE Field2=" + id), std::vector<int32_t>{0});
  EXPECT_EQ(Plain("SELECT Field2 FROM USysTable6 WHERE Field1=" + id), std::vector<int64_t>{category});
  // Ordering by the link table's rowid shows that the ports were linked in the document's order.
  EXPECT_EQ(Ints("SELECT USysTable22.Field2 FROM USysTable23 JOIN USysTable22 ON USysTable22.Field1="
                 "USysTable23.Field2 WHERE USysTable23.Field1=" + id + " ORDER BY USysTable23.rowid"),
            (std::vector<int32_t>{25, 110}));
  const auto extensions = Rows("SELECT USysTable20.Field3 FROM USysTable21 JOIN USysTable20 ON USysTable20.Field1="
                               "USysTable21.Field2 WHERE USysTable21.Field1=" + id);
  ASSERT_EQ(extensions.size(), 1u);
  EXPECT_EQ(Text(extensions[0][0]), "EXE");
  std::vector<std::string> times;
  for (const auto& t : Rows("SELECT Field3,Field4,Field5 FROM USysTable2 WHERE Field2=" + id)) {
    times.push_back(std::to_string(Int(t[0])) + "," + std::to_string(Int(t[1])) + "," + std::to_string(Int(t[2])));
  }
  // Day 1 is clamped from -50..90000 to 0..86400 and day 7 is dropped. On day 3 the window of 7200
  // seconds beats the one of 3600 it overlaps. The bare "time" element becomes day 0, the whole
  // day.
  EXPECT_EQ(times, (std::vector<std::string>{"1,0,86400", "3,1800,9000", "0,0,86400"}));
  // The first limit of a type wins, so the second one with 99 is ignored; types 4 and 0 are not
  // stored.
  const auto traffic = Rows("SELECT Field3,Field4,Field5 FROM USysTable28 WHERE Field2=" + id);
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_EQ(std::vector<int32_t>({Int(traffic[0][0]), Int(traffic[0][1]), Int(traffic[0][2])}),
            (std::vector<int32_t>{2, 10, 20}));
  const auto time = Rows("SELECT Field3,Field4 FROM USysTable30 WHERE Field2=" + id);
  ASSERT_EQ(time.size(), 1u) << "a limit without a type is of type 1, and only the first of a type counts";
  EXPECT_EQ(std::vector<int32_t>({Int(time[0][0]), Int(time[0][1])}), (std::vector<int32_t>{1, 60}));
  std::vector<std::string> processes;
  for (const auto& p : Rows("SELECT Field3,Field4 FROM USysTable34 WHERE Field2=" + id + " ORDER BY Field1")) {
    processes.push_back(Text(p[0]) + "=" + std::to_string(db_.DecShort(p[1].c_str())));
  }
  // A process needs both a name and an access. The item without "access" and the one without a
  // name are skipped, and the other two keep their order.
  EXPECT_EQ(processes, (std::vector<std::string>{"a.exe=1", "b.exe=2"}));
}

TEST_F(PolicyExchange, AttributesReadByTheirRules) {
  struct Case {
    const char* attributes;
    int column;  // of USysTable4, from 0
    int32_t stored;
    bool encrypted;
  };
  // Numbers are read up to the first other character, so "2abc" gives 2 and "x" gives 0. Flags
  // accept only the two words: "0" is neither, so "viewhtml" falls back to 1, and "yes" leaves
  // "stealth" at 0. The columns marked as not encrypted hold plain numbers.
  const Case cases[] = {
      {"known=\"2abc\"", 1, 2, false},
      {"known=\"9\"", 1, 9, false},  // no such action: taken as given
      {"unknown=\"5\"", 2, 5, false},
      {"indefinites=\"3\"", 8, 3, false},
      {"", 8, 4, false},
      {"indefinites=\"0\"", 8, 0, false},
      {"indefinites=\"x\"", 8, 0, false},
      {"indefinites=\"7abc\"", 8, 7, false},
      {"indefinites=\"-2\"", 8, -2, false},
      {"dynamic=\"7\"", 12, 7, true},
      {"", 12, 0, true},
      {"dynamic=\"x\"", 12, 0, true},
      {"viewhtml=\"false\"", 9, 0, true},
      {"viewhtml=\"FALSE\"", 9, 0, true},
      {"viewhtml=\"0\"", 9, 1, true},
      {"stealth=\"True\"", 16, 1, true},
      {"stealth=\"true\"", 16, 1, true},
      {"stealth=\"yes\"", 16, 0, true},
      {"banners=\"true\"", 5, 1, true},
      {"safesearch=\"false\"", 21, 0, true},
      {"processing=\"false\"", 11, 0, true},
      {"content=\"false\"", 13, 0, true},
      {"postquery=\"false\"", 10, 0, true},
  };
  for (const Case& c : cases) {
    // The first case creates the policy and the later ones overwrite it, which needs VARIANT_TRUE;
    // without it they would be skipped and the row of the first case read again.
    ASSERT_EQ(Import(PolicyXml(kImported, c.attributes), VARIANT_TRUE), S_OK) << c.attributes << LastError();
    const std::vector<std::string> row = PolicyRow(kImported);
    EXPECT_EQ(c.encrypted ? Int(row[c.column]) : std::stoi(row[c.column]), c.stored) << c.attributes;
  }
  const std::string longText(3000, 'x');
  ASSERT_EQ(Import(PolicyXml(kImported, "blocktext=\"" + longText + "\" redirect=\"" + longText + "\""), VARIANT_TRUE),
            S_OK);
  std::vector<std::string> row = PolicyRow(kImported);
  // Both texts are cut and not refused: 3000 characters become 2047 for the block text and 511 for
  // the redirect.
  EXPECT_EQ(Text(row[14]).size(), 2047u);
  EXPECT_EQ(Text(row[15]).size(), 511u);
  // Exactly 2047 characters is the longest block text that is kept whole.
  ASSERT_EQ(Import(PolicyXml(kImported, "blocktext=\"" + longText.substr(0, 2047) + "\""), VARIANT_TRUE), S_OK);
  row = PolicyRow(kImported);
  EXPECT_EQ(Text(row[14]).size(), 2047u);
  EXPECT_EQ(Text(row[15]), "") << "a missing redirect is the empty text";
  // Hour 25 is no time of day and reads as 0.0, midnight. A bad standby time is accepted in this
  // way, while an unknown standby mode refuses the document.
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<standby mode=\"online\" time=\"25:00:00\"/>"), VARIANT_TRUE), S_OK);
  row = PolicyRow(kImported);
  EXPECT_EQ(db_.DecShort(row[19].c_str()), 0);
  EXPECT_DOUBLE_EQ(db_.DecDouble(row[20].c_str()), 0.0);
}

TEST_F(PolicyExchange, SkippedElementsWriteNothing) {
  const std::string before = Snapshot();
  // An id must be a GUID with braces other than the null one, and "known" and "unknown" must both
  // be at least 1; "x" reads as 0 and so fails too. Such elements are passed over and the call
  // still succeeds. The last case names a default but holds no policy.
  const std::string cases[] = {
      "<policy known=\"1\" unknown=\"1\"/>",
      std::string("<policy id=\"") + kNullGuid + "\" known=\"1\" unknown=\"1\"/>",
      "<policy id=\"11111111-2222-3333-4444-555555555555\" known=\"1\" unknown=\"1\"/>",
      PolicyXml(kImported, "known=\"0\""),
      PolicyXml(kImported, "unknown=\"-1\""),
      PolicyXml(kImported, "known=\"x\""),
      std::string("<policies default=\"") + kImported + "\"/>",
  };
  for (const std::string& xml : cases) {
    EXPECT_EQ(Import(xml), S_OK) << xml;
    EXPECT_EQ(Snapshot(), before) << xml;
  }
  EXPECT_TRUE(Errors().empty());
}

// What a real administration program learns of an import: the counts and each skipped
// element, by position, in the thread's error object the call leaves.
TEST_F(PolicyExchange, AnImportLeavesWhatItStoredAndSkippedForItsCaller) {
  // Positions count the policy elements from 1: no id is 1, the existing built-in policy 2, the
  // one without an action 3, and the only one that can be stored 4.
  const std::string document = std::string("<policies default=\"") + kNullGuid + "\"><policy known=\"1\"/>" +
                               PolicyXml(kBuiltin) + PolicyXml(kSecond, "known=\"0\"") + PolicyXml(kImported) +
                               "</policies>";
  ASSERT_EQ(Import(document), S_OK) << LastError();
  using Facts = std::vector<std::pair<HRESULT, DWORD>>;
  // For the first two facts the number is a count, for the others it is the position of the
  // skipped element. The count of updates is reported even when it is 0.
  EXPECT_EQ(PolicyExchange::Facts(), (Facts{{IMPORT_S_POLICIES_IMPORTED, 1},
                                            {IMPORT_S_POLICIES_UPDATED, 0},
                                            {IMPORT_S_POLICY_WITHOUT_ID, 1},
                                            {IMPORT_S_POLICY_EXISTS, 2},
                                            {IMPORT_S_POLICY_WITHOUT_ACTION, 3}}));
  // With the update switch position 2 is no longer skipped, and position 4 now exists from the
  // first call. Hence two updates and no new policy.
  ASSERT_EQ(Import(document, VARIANT_TRUE), S_OK) << LastError();
  EXPECT_EQ(PolicyExchange::Facts(), (Facts{{IMPORT_S_POLICIES_IMPORTED, 0},
                                            {IMPORT_S_POLICIES_UPDATED, 2},
                                            {IMPORT_S_POLICY_WITHOUT_ID, 1},
                                            {IMPORT_S_POLICY_WITHOUT_ACTION, 3}}))
      << "the built-in policy and the one imported before are overwritten";
  ASSERT_EQ(Import(PolicyXml(kThird, "", "<processes><process access=\"sometimes\">a.exe</process></processes>")),
            E_INVALIDARG);
  const std::vector<ErrorRecord> failure = TakeThreadErrorRecords();
  ASSERT_EQ(failure.size(), 1u) << "a refused document leaves its refusal, no report";
  EXPECT_EQ(failure[0].hr, E_INVALIDARG);
  EXPECT_NE(CString(failure[0].description).ToUtf8().find("has the access \"sometimes\""), std::string::npos);
}

TEST_F(PolicyExchange, AnExistingPolicyIsOverwrittenOnlyWhenAskedAndKeepsItsIds) {
  // The category must exist before the import, otherwise there would be no link in USysTable6 for
  // the later update to remove.
  db_.AddCategory(12);
  ASSERT_EQ(Import(PolicyXml(kImported, "name_ru=\"First\" description_ru=\"One\"",
                             "<categories><category guid=\"12\"/></categories><ports><port num=\"25\"/></ports>"
                             "<timelimit><limit type=\"2\" value=\"9\"/></timelimit>"
                             "<processes><process access=\"allow\">a.exe</process></processes>")),
            S_OK);
  const std::vector<std::string> first = PolicyRow(kImported);
  const std::string id = first[0];
  const std::string unchanged = Snapshot();
  ASSERT_EQ(Import(PolicyXml(kImported, "name_ru=\"Second\" known=\"4\"")), S_OK);
  EXPECT_EQ(Snapshot(), unchanged) << "without the update switch an existing policy stays";
  // VARIANT_TRUE is -1, so a caller passing 1 does not get the update.
  ASSERT_EQ(Import(PolicyXml(kImported, "name_ru=\"Second\" known=\"4\""), 1), S_OK);
  EXPECT_EQ(Snapshot(), unchanged) << "only VARIANT_TRUE overwrites";

  ASSERT_EQ(Import(PolicyXml(kImported, "name_ru=\"Second\" known=\"4\""), VARIANT_TRUE), S_OK);
  const std::vector<std::string> second = PolicyRow(kImported);
  EXPECT_EQ(second[0], id);
  EXPECT_EQ(second[1], "4");
  // Name and description live in the string table. An update rewrites those strings under their
  // old ids and does not add new ones.
  EXPECT_EQ(second[3], first[3]) << "the name keeps its string id";
  EXPECT_EQ(second[4], first[4]);
  EXPECT_EQ(StringText(second[3]), "Second");
  EXPECT_EQ(StringText(second[4]), "") << "the description the element leaves out";
  // Two policies: the built-in one and this one, updated in place.
  EXPECT_EQ(db_.Count("USysTable4"), 2);
  // Each entry ends in "=" so that the policy's id can be appended. The second import carries none
  // of these groups, and an overwrite empties what the element does not mention.
  for (const char* table : {"USysTable6 WHERE Field1=", "USysTable23 WHERE Field1=", "USysTable30 WHERE Field2="}) {
    EXPECT_EQ(db_.Count(table + id), 0) << table << " replaced by the element's empty group";
  }
  EXPECT_EQ(db_.Count("USysTable33 WHERE Field2=" + id), 1);
  EXPECT_EQ(db_.Count("USysTable34 WHERE Field2=" + id), 0) << "no process element: no process rules";
}

TEST_F(PolicyExchange, RuleItemsThatAllLackANameOrAnAccessLeaveTheRulesAsTheyAre) {
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<processes><process access=\"allow\">a.exe</process></processes>")), S_OK);
  const std::string id = std::to_string(PolicyId(kImported));
  // Process items are present but not one is usable: the first has no access, the second no name.
  // That leaves the old rules in place, whereas a policy with no process item at all has its rules
  // removed.
  ASSERT_EQ(Import(PolicyXml(kImported, "",
                             "<processes><process>b.exe</process><process access=\"allblock\"></process></processes>"),
                   VARIANT_TRUE),
            S_OK);
  const auto rows = Rows("SELECT Field3 FROM USysTable34 WHERE Field2=" + id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Text(rows[0][0]), "a.exe");
  // A rule name that is too long is cut to the limit and does not refuse the document.
  const std::string longName(3000, 'p');
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<processes><process access=\"allow\">" + longName + "</process></processes>"),
                   VARIANT_TRUE),
            S_OK);
  EXPECT_EQ(Text(Rows("SELECT Field3 FROM USysTable34 WHERE Field2=" + id)[0][0]).size(),
            static_cast<size_t>(kMaxRuleNameChars))
      << "cut as the restrictions object cuts rule names";
}

TEST_F(PolicyExchange, ThePoliciesDocumentNamesItsDefault) {
  const std::string two = PolicyXml(kImported) + PolicyXml(kSecond);
  ASSERT_EQ(Import(std::string("<policies default=\"") + kSecond + "\">" + two + "</policies>"), S_OK);
  EXPECT_EQ(Plain("SELECT Field1 FROM USysTable9"), std::vector<int64_t>{PolicyId(kSecond)});
  // A "default" that names no policy leaves the old default in force, and the policies of the
  // document are still imported.
  for (const char* other : {"not a guid", "", kNullGuid}) {
    ASSERT_EQ(Import(std::string("<policies default=\"") + other + "\">" + PolicyXml(kThird) + "</policies>"), S_OK);
    EXPECT_EQ(Plain("SELECT Field1 FROM USysTable9"), std::vector<int64_t>{PolicyId(kSecond)}) << other;
    EXPECT_GT(PolicyId(kThird), 0) << other;
    // Removes the policy again so that the next round has to import it anew; otherwise the check
    // of its id would pass without an import.
    db_.Exec("DELETE FROM USysTable4 WHERE Field1=" + std::to_string(PolicyId(kThird)));
  }
  ASSERT_EQ(Import(PolicyXml(kThird)), S_OK);
  EXPECT_EQ(Plain("SELECT Field1 FROM USysTable9"), std::vector<int64_t>{PolicyId(kSecond)})
      << "a policy document names no default";

  const std::string before = Snapshot();
  // An absent "default" is stricter than an unusable one: the call fails, although VARIANT_TRUE
  // would have allowed the change.
  EXPECT_EQ(Import("<policies>" + PolicyXml(kImported, "known=\"4\"") + "</policies>", VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(Snapshot(), before) << "without \"default\" nothing is imported";
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PolicyExchange, DocumentsThatDoNotLoadOrHoldNoPolicyAreRefusedWholeAndSaySo) {
  const std::string before = Snapshot();
  struct Case {
    std::string xml;
    HRESULT hr;
    const char* entry;  // what the error entry says after the prefix; null for no entry
  };
  // Text that is not well-formed fails without a log entry. A DOCTYPE is refused and logged, so
  // the entity is not expanded into the name. A well-formed document whose root is neither
  // "policy" nor "policies" gives E_POINTER with an entry.
  const Case cases[] = {
      {"", E_FAIL, nullptr},
      {"<policy", E_FAIL, nullptr},
      {"<policies default=\"x\"></policy>", E_FAIL, nullptr},
      {"<!DOCTYPE policy [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + PolicyXml(kImported, "name_ru=\"&e;\""),
       E_FAIL, "the document has a DOCTYPE"},
      {"<settings/>", E_POINTER, "Cause an error!"},
  };
  for (const Case& c : cases) {
    mark_ = NewestEventLogId();
    EXPECT_EQ(Import(c.xml), c.hr) << c.xml;
    EXPECT_EQ(Snapshot(), before) << c.xml;
    if (c.entry == nullptr) {
      EXPECT_TRUE(Errors().empty()) << c.xml;
    } else {
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // entry begins with the prefix and the reason.
      EXPECT_EQ(LastError().rfind("Ошибка импорта данных: " + std::string(c.entry), 0), 0u) << LastError();
    }
  }
  mark_ = NewestEventLogId();
  // A character takes two bytes, so half the limit plus one is just over it. A null source leaves
  // the characters unset; only the length matters here.
  BSTR huge = SysAllocStringLen(nullptr, static_cast<UINT>(kMaxXmlFileBytes / 2) + 1);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(settings_->ImportPolicyFromString(huge, VARIANT_FALSE), E_FAIL);
  SysFreeString(huge);
  EXPECT_NE(LastError().find("more than the"), std::string::npos) << LastError();
}

TEST_F(PolicyExchange, EveryRefusedElementRollsTheWholeDocumentBackAndIsNamed) {
  const std::string before = Snapshot();
  struct Case {
    std::string policy;  // the second of three
    const char* named;   // what the entry names
  };
  // The number in each message is the item's position within its own group, from 1: the first port
  // is good and the second is named. An unknown access word is refused for processes and devices
  // alike, and a device path must begin at the root.
  const Case cases[] = {
      {PolicyXml(kSecond, "", "<ports><port num=\"25\"/><port/></ports>"), "ports/port 2 has no \"num\""},
      {PolicyXml(kSecond, "", "<extentions><extention/></extentions>"), "extentions/extention 1 has no \"name\""},
      {PolicyXml(kSecond, "", "<standby mode=\"sleep\"/>"), "the standby mode \"sleep\" is none of"},
      {PolicyXml(kSecond, "", "<processes><process access=\"block\">a.exe</process></processes>"),
       "processes/process 1 has the access \"block\""},
      {PolicyXml(kSecond, "", "<devices><device access=\"deny\">/dev/null</device></devices>"),
       "devices/device 1 has the access \"deny\""},
      {PolicyXml(kSecond, "", "<devices><device access=\"allow\">dev/null</device></devices>"),
       "devices/device 1: device rules name absolute paths: \"dev/null\" is not an absolute path"},
  };
  for (const Case& c : cases) {
    mark_ = NewestEventLogId();
    // The bad policy stands between two good ones. The first has been handled by then, so an equal
    // snapshot shows the whole document being undone and not just the second policy.
    const std::string xml = std::string("<policies default=\"") + kImported + "\">" + PolicyXml(kImported) + c.policy +
                            PolicyXml(kThird) + "</policies>";
    EXPECT_EQ(Import(xml), E_INVALIDARG) << c.policy;
    EXPECT_EQ(Snapshot(), before) << c.policy;
    const std::string entry = LastError();
    EXPECT_EQ(entry.rfind("Ошибка импорта данных: ", 0), 0u) << entry;
    EXPECT_NE(entry.find(std::string("the policy ") + kSecond + " (policy 2 of the document)"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find(c.named), std::string::npos) << entry;
  }
}

TEST_F(PolicyExchange, ADatabaseFailureInTheThirdPolicyUndoesTheFirstTwo) {
  // The table holds the built-in policy. The first two imports see one and two rows and pass; the
  // third sees three, and the trigger aborts it.
  db_.Exec("CREATE TRIGGER refuse_third BEFORE INSERT ON USysTable4 WHEN (SELECT COUNT(*) FROM USysTable4) >= 3 "
           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  const std::string before = Snapshot();
  const std::string xml = std::string("<policies default=\"") + kImported + "\">" + PolicyXml(kImported) +
                          PolicyXml(kSecond) + PolicyXml(kThird) + "</policies>";
  EXPECT_EQ(Import(xml), DB_E_INTEGRITYVIOLATION);
  EXPECT_EQ(Snapshot(), before);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(LastError().find("refused by the test"), std::string::npos) << LastError();
}

TEST_F(PolicyExchange, ImportedProcessRulesAreAnnouncedAfterTheCommitAndOnlyThen) {
  // A manual-reset event stays signalled after a successful wait, so the test resets it between
  // the steps. The first reset covers an event of this name that was already signalled.
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, kProcessRulesChangedEventName);
  ASSERT_NE(changed, nullptr);
  ResetEvent(changed);
  // The first process item is good and the second has an unknown word, so the refusal comes after
  // rules have been read.
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<processes><process access=\"allow\">a</process><process access=\"x\">b"
                                            "</process></processes>")),
            E_INVALIDARG);
  // A wait of 0 only looks at the state and does not block.
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_TIMEOUT) << "a refused import announces nothing";
  ASSERT_EQ(Import(PolicyXml(kImported)), S_OK);
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0) << "no process element removes the rules";
  ResetEvent(changed);
  // The one item has no access, so the rules stay as they are and there is no change to announce.
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<processes><process>no access</process></processes>"), VARIANT_TRUE),
            S_OK);
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_TIMEOUT) << "rules left as they were";
  CloseHandle(changed);
}

// Device rules on device nodes of a temporary folder for the account nobody, the one user of
// the imported policy's group.
class DeviceImport : public PolicyExchange {
 protected:
  // The checks come before the base fixture's SetUp. A skip returns from this function at once,
  // and the test body is then not run either.
  void SetUp() override {
    if (testing_support::RootOnlyParent().empty()) GTEST_SKIP() << "device nodes are made by root only";
    // Making a device node needs root. Mode 0600 gives the access list that the tests expect to
    // see again once the rules are lifted.
    ASSERT_EQ(mknod(folder_.File("disk").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    if (testing_support::AclText(folder_.File("disk")) == "<unreadable>") {
      GTEST_SKIP() << "the temporary folder has no POSIX ACLs";
    }
    PolicyExchange::SetUp();
  }

  // Made together with the fixture object, so the folder already exists when SetUp puts the node
  // into it.
  TempFolder folder_{testing_support::RootOnlyParent()};
};

TEST_F(DeviceImport, ImportedDeviceRulesAreInForceOnceCommitted) {
  const std::string rule = "<devices><device access=\"allblock\">" + folder_.File("disk") + "</device></devices>";
  ASSERT_EQ(Import(PolicyXml(kImported, "", rule)), S_OK) << LastError();
  // The first import found no user of this policy. Only now is there one, with a group that uses
  // the policy, so the second import is the one with an access list to change.
  db_.AddUser(CString(account::SidForUid(65534)), db_.AddGroup(PolicyId(kImported)));
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, kDeviceRulesChangedEventName);
  ResetEvent(changed);
  ASSERT_EQ(Import(PolicyXml(kImported, "", rule), VARIANT_TRUE), S_OK) << LastError();
  // The rule shows as an entry for user 65534 with no rights, next to the owner's unchanged ones.
  EXPECT_EQ(testing_support::AclText(folder_.File("disk")), "u::rw-,u:65534:---,g::---,m::---,o::---");
  EXPECT_EQ(WaitForSingleObject(changed, 0), WAIT_OBJECT_0);

  // The empty "devices" element would lift the rule, but the bad standby mode refuses the
  // document. The access list must therefore stay, as it follows only what was committed.
  ASSERT_EQ(Import(PolicyXml(kImported, "", "<standby mode=\"sleep\"/><devices/>"), VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(testing_support::AclText(folder_.File("disk")), "u::rw-,u:65534:---,g::---,m::---,o::---")
      << "a refused import lifts nothing";
  // Without device items the rules are removed, and the list returns to what mode 0600 gives.
  ASSERT_EQ(Import(PolicyXml(kImported), VARIANT_TRUE), S_OK);
  EXPECT_EQ(testing_support::AclText(folder_.File("disk")), "u::rw-,g::---,o::---") << "no device element: lifted";
  CloseHandle(changed);
}

TEST_F(DeviceImport, ARuleForADeviceThatIsNotHereImportsAndIsNamedAsWaiting) {
  ASSERT_EQ(Import(PolicyXml(kImported)), S_OK);
  db_.AddUser(CString(account::SidForUid(65534)), db_.AddGroup(PolicyId(kImported)));
  // This node is not created, so the rule names a device that is absent while the import runs.
  const std::string unplugged = folder_.File("by-id") + "/usb-Stick-0:0";
  const std::string rules = "<devices><device access=\"allblock\">" + unplugged + "</device>"
                            "<device access=\"OnlyOneBlock\">" + folder_.File("disk") + "</device></devices>";
  ASSERT_EQ(Import(PolicyXml(kImported, "", rules), VARIANT_TRUE), S_OK) << LastError();
  // Both rules are stored: the absent device does not refuse the document, and the rule for the
  // device that is present takes effect at once.
  EXPECT_EQ(Rows("SELECT Field3 FROM USysTable35 WHERE Field2=" + std::to_string(PolicyId(kImported))).size(), 2u);
  EXPECT_EQ(testing_support::AclText(folder_.File("disk")), "u::rw-,u:65534:---,g::---,m::---,o::---");
  std::u16string warning;
  for (const EventLogRecord& r : ReadEventLog(mark_)) {
    if (r.type == EVENTLOG_WARNING_TYPE) warning = r.message;
  }
  // The warning must name the absent device and leave out the present one, whose rule needs no
  // waiting.
  EXPECT_NE(warning.find(CString::FromUtf8(unplugged).str()), std::u16string::npos) << CString(warning);
  EXPECT_EQ(warning.find(CString::FromUtf8(folder_.File("disk")).str()), std::u16string::npos) << CString(warning);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PolicyExchange, ReplacingTheDefaultPolicyWhileActiveDerivesTheFilterStatusAnew) {
  // Stored Active without filter times, which a derivation turns into Pause; the object
  // holds the status it read at its login (Stop after Init).
  db_.Exec("DELETE FROM USysTable25");
  db_.Exec("UPDATE USysTable1 SET Field13=" + db_.EncInt(Active) + ",Field14=" + db_.EncDouble(0.0));
  // Index 12 is Field13, the stored filter status.
  const auto stored = [&] { return Int(db_.StoredRow("USysTable1")[12]); };
  const std::string document = PolicyXml(kBuiltin, "known=\"2\" unknown=\"2\" indefinites=\"2\"");
  ASSERT_EQ(Import(document, VARIANT_TRUE), S_OK);
  EXPECT_EQ(stored(), Active) << "the object held Stop: nothing derived";

  StatusFilter status = Disable;
  double minutes = 0.0;
  // This call matters for the rest of the test: it makes the object take over the stored Active,
  // and only an object that holds Active derives the status anew.
  ASSERT_EQ(static_cast<IManager2*>(&manager())->GetStatusFilter(&status, &minutes), S_OK);
  ASSERT_EQ(status, Active);
  ASSERT_EQ(Import(document, VARIANT_FALSE), S_OK);
  EXPECT_EQ(stored(), Active) << "not replaced: nothing derived";
  // The first of these two imports creates the policy and the second replaces it, so what is
  // tested is a real replacement of a policy that is not the default.
  ASSERT_EQ(Import(PolicyXml(kImported), VARIANT_TRUE), S_OK);
  ASSERT_EQ(Import(PolicyXml(kImported), VARIANT_TRUE), S_OK);
  EXPECT_EQ(stored(), Active) << "not the default: nothing derived";
  // All conditions now meet: the object is Active, and the policy is both replaced and the
  // default.
  ASSERT_EQ(Import(document, VARIANT_TRUE), S_OK);
  EXPECT_EQ(stored(), Pause) << "derived from the schedule, which has no window";
}

TEST_F(PolicyExchange, WithoutADefaultPolicyAnImportThatCommittedAnswersSuccess) {
  // Leaves no default policy to compare the imported one with. The import has committed by then,
  // so the missing row must not turn its answer into a failure.
  db_.Exec("DELETE FROM USysTable9");
  EXPECT_EQ(Import(PolicyXml(kImported)), S_OK);
  EXPECT_GT(PolicyId(kImported), 0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(PolicyExchange, ARoundTripGivesBackThePolicyTheDocumentCarries) {
  // The import links only to categories that exist, so both codes, the negative one included, have
  // to be there first.
  db_.AddCategory(7);
  db_.AddCategory(-12);
  const std::string document = PolicyXml(
      kImported,
      "idBase=\"{25D8A183-6F75-4F9E-9611-9D212E910A70}\" name_ru=\"Кругом &amp; &lt;обратно&gt; &quot;x&quot;\" "
      "description_ru=\"строка две\" standard=\"true\" cookies=\"false\" banners=\"true\" viewhtml=\"false\" "
      "postquery=\"false\" safesearch=\"false\" known=\"3\" unknown=\"4\" indefinites=\"1\" dynamic=\"5\" "
      "content=\"false\" processing=\"false\" stealth=\"true\" blocktext=\"Blocked &lt;b&gt;\" "
      "redirect=\"http://r.example/x?a=1\" blocktskman=\"true\" blockregedt=\"false\" blockctrlpan=\"true\" "
      "blockrunprog=\"false\" blocksearch=\"true\" blocknet=\"true\"",
      "<standby mode=\"standby\" time=\"21:45:30\"/>"
      "<categories><category guid=\"7\"/><category guid=\"-12\"/></categories>"
      "<ports><port num=\"110\"/><port num=\"25\"/></ports>"
      "<extentions><extention name=\"ZIP\"/><extention name=\"EXE\"/></extentions>"
      "<worktimes><time day=\"0\" from=\"0\" to=\"3600\"/><time day=\"6\" from=\"7200\" to=\"86400\"/></worktimes>"
      "<lists><blackurls><url>black.example/path?a=1&amp;b=2</url><url>10.0.0.1</url></blackurls>"
      "<whiteurls><url>white.example</url></whiteurls></lists>"
      "<processes><process access=\"allblock\">a.exe</process><process access=\"networkblock\">b b.exe</process>"
      "<process access=\"allow\">c.exe</process></processes>"
      // No group uses the policy, so no user's access list changes.
      "<devices><device access=\"onlyoneblock\">/dev/null</device><device access=\"allow\">/dev/zero</device>"
      "</devices>");
  ASSERT_EQ(Import(document), S_OK) << LastError();
  const std::string first = Export(kImported);
  ASSERT_FALSE(first.empty());
  // The policy has to go, because an import with VARIANT_FALSE would skip an existing one and the
  // second export would prove nothing.
  ASSERT_EQ(static_cast<IManager2*>(&manager())->RemovePolicy(Guid(kImported)), S_OK);
  ASSERT_EQ(PolicyId(kImported), 0);
  CComBSTR text(CString::FromUtf8(first).str());
  ASSERT_EQ(settings_->ImportPolicyFromString(text.m_str, VARIANT_FALSE), S_OK) << LastError();
  const std::string second = Export(kImported);
  EXPECT_EQ(Structure(second), Structure(first));
  // Two comparisons are needed. The one above shows that an export survives its own import; this
  // one shows that the first import and export lost nothing of the document.
  EXPECT_EQ(Structure(first), Structure(document)) << "every value as the document gave it";
}

TEST_F(PolicyExchange, ListsAreImportedInTheFormTheUrlCheckLooksUp) {
  ASSERT_EQ(Import(PolicyXml(kImported)), S_OK);
  db_.AddListRow(u"timed.example", kBlackList, PolicyId(kImported), 1.0, 2.0);
  // User, port and fragment are dropped, the host is put in lower case and the query sorted, so
  // "b=2&a=1" becomes "a=1&b=2". An IPv4 address is stored with its octets reversed.
  const std::string lists =
      "<lists><blackurls><url>http://user:pw@Example.com:8080/p?b=2&amp;a=1#x</url><url>  </url><url>10.1.2.3</url>"
      "</blackurls><whiteurls><url> White.Example </url><url></url></whiteurls></lists>";
  ASSERT_EQ(Import(PolicyXml(kImported, "", lists), VARIANT_TRUE), S_OK) << LastError();
  EXPECT_EQ(ListRows(kImported),
            (std::vector<std::string>{"-example.com/p?a=1&b=2", "-3.2.1.10.IN-ADDR.ARPA", "+white.example"}))
      << "blank entries are none, and the timed entry the document does not carry is gone";

  const std::string before = Snapshot();
  // The host of 600 characters is over the limit of 511. It is the second address, so the good one
  // before it must be undone as well.
  const std::string tooLong = "<lists><blackurls><url>a.example</url><url>" + std::string(600, 'h') +
                              "</url></blackurls></lists>";
  EXPECT_EQ(Import(PolicyXml(kImported, "", tooLong), VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_NE(LastError().find("lists/blackurls/url 2: USysTable17.Field2: a host alone has at most 511"),
            std::string::npos)
      << LastError();
}

TEST_F(PolicyExchange, EverySpellingOfAnEntryIsImportedAsOneText) {
  ASSERT_EQ(Import(PolicyXml(kImported)), S_OK);
  // The same spellings as in the text file import, which must end in the same stored rows. Equal
  // forms stay separate rows and are not merged.
  const std::string lists =
      "<lists><blackurls><url>casino.example</url><url>CASINO.example:443</url><url>http://user@casino.example."
      "</url></blackurls><whiteurls><url>shop.example/buy?z=1&amp;a=2</url>"
      "<url>HTTP://Shop.Example:80/buy?a=2&amp;z=1#top</url></whiteurls></lists>";
  ASSERT_EQ(Import(PolicyXml(kImported, "", lists), VARIANT_TRUE), S_OK) << LastError();
  EXPECT_EQ(ListRows(kImported),
            (std::vector<std::string>{"-casino.example", "-casino.example", "-casino.example",
                                      "+shop.example/buy?a=2&z=1", "+shop.example/buy?a=2&z=1"}));
}

TEST_F(PolicyExchange, ListsExportTheirEntriesWithoutATimeWindow) {
  ASSERT_EQ(Import(PolicyXml(kImported)), S_OK);
  const int64_t id = PolicyId(kImported);
  EXPECT_EQ(Structure(Export(kImported)).find("<lists>"), std::string::npos) << "no entries: no lists";
  db_.AddListRow(u"timed.example", kBlackList, id, 1.0, 2.0);
  // The stored row makes the black group appear, but its timed entry is left out. The white list
  // has no rows at all, and its element is absent.
  EXPECT_NE(Structure(Export(kImported)).find("<lists><blackurls></></></>"), std::string::npos)
      << "a list of timed entries alone is an empty group: " << Structure(Export(kImported));
  db_.AddListRow(u"4.3.2.1.IN-ADDR.ARPA", kWhiteList, id);
  db_.AddListRow(u"w.example/a?b=1", kWhiteList, id);
  // A start of 0.0 with a stop of 3.0 still counts as a time window, so the entry is not exported.
  db_.AddListRow(u"late.example", kWhiteList, id, 0.0, 3.0);
  EXPECT_NE(Structure(Export(kImported))
                .find("<lists><blackurls></><whiteurls><url>\"1.2.3.4\"</><url>\"w.example/a?b=1\"</></></></>"),
            std::string::npos)
      << Structure(Export(kImported));
}

TEST_F(PolicyExchange, FilesAreImportedAsTheirDocuments) {
  TempFolder folder;
  // The bytes of the name are in the encoding the XML declaration gives, so the right name in the
  // database shows that the file's own encoding was followed.
  std::ofstream(folder.File("policy.xml")) << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                                           << PolicyXml(kImported, "name_ru=\"\xCF\xEE\xEB\xE8\xF2\xE8\xEA\xE0\"");
  std::ofstream(folder.File("broken.xml")) << "<policy";
  const auto importFile = [&](const std::string& path) {
    CComBSTR name(CString::FromUtf8(path).str());
    return settings_->ImportPolicyFromFile(name.m_str, VARIANT_FALSE);
  };
  // A missing file and a broken one fail without a log entry, while a folder, below, is refused
  // with one.
  EXPECT_EQ(importFile(folder.File("missing.xml")), E_FAIL);
  EXPECT_EQ(importFile(folder.File("broken.xml")), E_FAIL);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(importFile(folder.path()), E_FAIL);
  EXPECT_NE(LastError().find("the path names no regular file"), std::string::npos) << LastError();
  ASSERT_EQ(importFile(folder.File("policy.xml")), S_OK) << LastError();
  EXPECT_EQ(StringText(PolicyRow(kImported)[3]), "Политика");

  const std::string before = Snapshot();
  CComBSTR name(CString::FromUtf8(folder.File("policy.xml")).str());
  EXPECT_EQ(settings_->ImportFromFile(name.m_str, VARIANT_TRUE, VARIANT_TRUE), S_OK);
  EXPECT_EQ(Snapshot(), before) << "ImportFromFile hands the text to a retired method";
  CComBSTR broken(CString::FromUtf8(folder.File("broken.xml")).str());
  // The file is still loaded before its text is handed on, so a broken document or a null path
  // fails even though a good one changes nothing.
  EXPECT_EQ(settings_->ImportFromFile(broken.m_str, VARIANT_TRUE, VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(settings_->ImportFromFile(nullptr, VARIANT_TRUE, VARIANT_TRUE), E_FAIL);
}

TEST_F(PolicyExchange, RetiredSlotsAnswerTheirFixedResultForAnyArguments) {
  ISettings* s = settings_.get();
  const GUID any = Guid(kBuiltin);
  // The first pass uses the logged-in object, the second one that has not logged in. The answers
  // must be the same, as these methods look at neither the login nor their arguments.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(s->ExportToFile(nullptr, 0), S_OK);
    EXPECT_EQ(s->ImportFromString(nullptr, 0, 0), S_OK);
    EXPECT_EQ(s->ExportToString(nullptr, 0), S_OK);
    EXPECT_EQ(s->ImportLogFromFile(nullptr, 0), E_FAIL);
    EXPECT_EQ(s->ExportLogToFile(nullptr), E_FAIL);
    EXPECT_EQ(s->ImportLogFromString(nullptr, 0), E_FAIL);
    EXPECT_EQ(s->ExportLogToString(nullptr), E_FAIL);
    EXPECT_EQ(s->ImportWhiteListFromFile(nullptr, 0), S_OK);
    EXPECT_EQ(s->ExportWhiteListToFile(any, nullptr), S_OK);
    EXPECT_EQ(s->ImportWhiteListFromString(nullptr, 0), S_OK);
    EXPECT_EQ(s->ExportWhiteListToString(any, nullptr), S_OK);
    EXPECT_EQ(s->ImportBlackListFromFile(nullptr, 0), S_OK);
    EXPECT_EQ(s->ExportBlackListToFile(any, nullptr), S_OK);
    EXPECT_EQ(s->ImportBlackListFromString(nullptr, 0), S_OK);
    EXPECT_EQ(s->ExportBlackListToString(any, nullptr), S_OK);
    EXPECT_EQ(s->ExportPolicyToFile(any, nullptr), S_OK);
    EXPECT_EQ(s->ExportAllPolicyToFile(nullptr), S_OK);
    EXPECT_EQ(s->ExportAllPolicyToString(nullptr), S_OK);
    // And the same on an object that never logged in.
    ISettings* fresh = nullptr;
    ASSERT_EQ(CreateComObject<CManager>(IID_ISettings, reinterpret_cast<void**>(&fresh), testing_support::Services()),
              S_OK);
    // Takes over the reference that the creation returned and releases the earlier object, which
    // is why `s` has to be set again.
    settings_ = ComPtr<ISettings>::Adopt(fresh);
    s = fresh;
  }
  CComBSTR text(u"<policy/>");
  // After the loop `s` is an object that never logged in. The methods that do real work must
  // refuse it, in contrast to the retired ones above.
  EXPECT_EQ(s->ImportPolicyFromString(text.m_str, VARIANT_TRUE), kNotLoggedIn);
  EXPECT_EQ(s->ImportPolicyFromFile(text.m_str, VARIANT_TRUE), kNotLoggedIn);
  EXPECT_EQ(s->ImportFromFile(text.m_str, VARIANT_TRUE, 0), kNotLoggedIn);
  BSTR out = nullptr;
  EXPECT_EQ(s->ExportPolicyToString(any, &out), kNotLoggedIn);
  EXPECT_EQ(s->ImportListsFromFile(any, text.m_str), kNotLoggedIn);
  EXPECT_EQ(s->ExportListsToFile(any, text.m_str), kNotLoggedIn);
}

}  // namespace
