// A database after Init and InitGroup (the built-in rows and catalogues, Russian texts by
// default), its event entries switched on, and a Manager object logged in as the
// administration program, with helpers that read what the policy exchange stored.
#pragma once

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <utility>
#include <vector>

#include "database/url_lists.h"
#include "interfaces/settings_interfaces.h"
#include "interfaces/settings_report.h"
#include "manager/manager.h"
#include "platform/com_object.h"
#include "platform/event_log.h"
#include "support/event_log_writer.h"
#include "support/sql_helpers.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace testing_support {

constexpr const char16_t* kInstaller = u"F2A86C1B-7D3E-4e95-9C40-1B6E7A2F8D35";
constexpr const char16_t* kPassword = u"Exchange password";
constexpr const char16_t* kGui = u"6E0B3D94-1F8A-4c71-A2E6-D95B08F37C12";
constexpr const char* kBuiltin = "{25D8A183-6F75-4F9E-9611-9D212E910A70}";
constexpr const char* kNullGuid = "{00000000-0000-0000-0000-000000000000}";
constexpr const char* kImported = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kSecond = "{22222222-2222-3333-4444-555555555555}";
constexpr const char* kThird = "{33333333-2222-3333-4444-555555555555}";

// The structure of a document: every element with its attributes in their order, its
// children in theirs and its text; how the text is spelled (quotes, escapes) does not count.
inline void Describe(const pugi::xml_node& node, std::string& out) {
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
    out += std::string("\"") + node.value() + "\"";
    return;
  }
  out += std::string("<") + node.name();
  for (const pugi::xml_attribute& a : node.attributes()) out += std::string(" ") + a.name() + "=[" + a.value() + "]";
  out += ">";
  for (const pugi::xml_node& child : node.children()) Describe(child, out);
  out += "</>";
}

inline std::string Structure(const std::string& xml) {
  pugi::xml_document document;
  if (!document.load_string(xml.c_str())) return "<not well-formed: " + xml + ">";
  std::string out;
  for (const pugi::xml_node& child : document.children()) Describe(child, out);
  return out;
}

inline GUID Guid(const char* text) {
  GUID guid{};
  EXPECT_EQ(IIDFromString(CString::FromUtf8(text).GetString(), &guid), S_OK) << text;
  return guid;
}

// A "policy" element: the attributes that import it as a policy, the given ones after them
// (a later attribute of the same name is not written), and the children.
inline std::string PolicyXml(const char* id, const std::string& attributes = "", const std::string& children = "") {
  const std::string given = " " + attributes;
  const std::string known = given.find(" known=") == std::string::npos ? " known=\"1\"" : "";
  const std::string unknown = given.find(" unknown=") == std::string::npos ? " unknown=\"2\"" : "";
  return std::string("<policy id=\"") + id + "\"" + known + unknown + " " + attributes + ">" + children + "</policy>";
}

// A database after Init and InitGroup (the built-in rows and catalogues, Russian texts), its
// event entries switched on, and a Manager object logged in as the administration program.
class PolicyExchange : public ::testing::Test {
 protected:
  PolicyExchange() : db_(kPassword) {}

  void SetUp() override {
    IDBInit* init = nullptr;
    ASSERT_EQ(CreateComObject<CManager>(IID_IDBInit, reinterpret_cast<void**>(&init), testing_support::Services()),
              S_OK);
    ComPtr<IDBInit> owned = ComPtr<IDBInit>::Adopt(init);
    CComBSTR code(kInstaller), password(kPassword), server(u"gmb.test.invalid");
    ASSERT_EQ(init->Init(nullptr, code.m_str, nullptr, nullptr, Locality(), password.m_str, server.m_str, 80, -1), S_OK);
    ASSERT_EQ(init->InitGroup(), S_OK);
    db_.Exec("UPDATE USysTable1 SET Field4=" + db_.EncInt(1));
    BeforeLogin();
    CComBSTR user(u"S-1-5-21-10-20-30-1001"), gui(kGui);
    BOOL accepted = 0;
    ASSERT_EQ(static_cast<IAuthorize*>(static_cast<CManager*>(init))->Authorize(user, gui, &accepted), S_OK);
    ASSERT_NE(accepted, 0);
    ISettings* settings = nullptr;
    ASSERT_EQ(init->QueryInterface(IID_ISettings, reinterpret_cast<void**>(&settings)), S_OK);
    settings_ = ComPtr<ISettings>::Adopt(settings);
    mark_ = NewestEventLogId();
  }

  virtual LONG Locality() { return 1; }
  virtual void BeforeLogin() {}

  CManager& manager() { return *static_cast<CManager*>(settings_.get()); }

  HRESULT Import(const std::string& xml, VARIANT_BOOL update = VARIANT_FALSE) {
    CComBSTR text(CString::FromUtf8(xml).str());
    return settings_->ImportPolicyFromString(text.m_str, update);
  }
  std::string Export(const char* guid) {
    BSTR text = nullptr;
    EXPECT_EQ(settings_->ExportPolicyToString(Guid(guid), &text), S_OK);
    const std::string xml = BstrText(text).ToUtf8();
    SysFreeString(text);
    return xml;
  }

  int64_t PolicyId(const char* guid) {
    const std::string where = "USysTable4 WHERE Field18=" + db_.Enc(CString::FromUtf8(guid));
    return db_.Count(where) > 0 ? std::stoll(db_.StoredRow(where)[0]) : 0;
  }
  // Field1 to Field22 of the policy's row, as stored.
  std::vector<std::string> PolicyRow(const char* guid) {
    return db_.StoredRow("USysTable4 WHERE Field18=" + db_.Enc(CString::FromUtf8(guid)));
  }
  int32_t Int(const std::string& stored) { return db_.DecInt(stored.c_str()); }
  std::string Text(const std::string& stored) { return db_.DecStr(stored.c_str()).ToUtf8(); }
  // The text of a string id in the settings language.
  std::string StringText(const std::string& stringId) {
    const std::vector<std::string> row =
        db_.StoredRow("USysTable32 WHERE Field2=" + stringId + " AND Field3=(SELECT Field6 FROM USysTable1)");
    return row.empty() ? "<none>" : Text(row[3]);
  }
  // Every row of a statement's first column, decrypted as numbers.
  std::vector<int32_t> Ints(const std::string& sql) {
    std::vector<int32_t> out;
    CDynamicRecordSet rows(&db_.session(), CString::FromUtf8(sql));
    for (HRESULT hr = rows.MoveFirst(); hr == S_OK; hr = rows.MoveNext()) out.push_back(Int(rows.GetText(1).ToUtf8()));
    return out;
  }
  std::vector<int64_t> Plain(const std::string& sql) {
    std::vector<int64_t> out;
    CDynamicRecordSet rows(&db_.session(), CString::FromUtf8(sql));
    for (HRESULT hr = rows.MoveFirst(); hr == S_OK; hr = rows.MoveNext()) {
      out.push_back(std::stoll(rows.GetText(1).ToUtf8()));
    }
    return out;
  }
  // Every row of a policy's rows in a table, each column decrypted by `decode`.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    CDynamicRecordSet rows(&db_.session(), CString::FromUtf8(sql));
    for (HRESULT hr = rows.MoveFirst(); hr == S_OK; hr = rows.MoveNext()) {
      std::vector<std::string> row;
      for (int i = 1; i <= rows.GetColumnCount(); ++i) row.push_back(rows.GetText(i).ToUtf8());
      out.push_back(row);
    }
    return out;
  }
  // The list entries of a policy as stored, in row order: "-" or "+", then the text, and
  // " (timed)" for an entry with a time window.
  std::vector<std::string> ListRows(const char* guid) {
    std::vector<std::string> out;
    for (const auto& r : Rows("SELECT Field2,Field3,Field4,Field5 FROM USysTable17 WHERE Field6=" +
                              std::to_string(PolicyId(guid)) + " ORDER BY Field1")) {
      std::string entry = (Int(r[1]) == kWhiteList ? "+" : "-") + Text(r[0]);
      if (db_.DecDouble(r[2].c_str()) != 0.0 || db_.DecDouble(r[3].c_str()) != 0.0) entry += " (timed)";
      out.push_back(entry);
    }
    return out;
  }
  // What the whole database holds, to see that a refused import left it alone.
  std::string Snapshot() {
    std::string all;
    for (const auto& table : Rows("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'USysTable%' "
                                  "ORDER BY name")) {
      for (const auto& row : Rows("SELECT * FROM " + table[0])) {
        all += table[0];
        for (const std::string& c : row) all += "|" + c;
        all += "\n";
      }
    }
    return all;
  }

  // What the last call left in the thread's error object: each record's ERRORINFO code and
  // number (an import's report, interfaces/settings_report.h).
  static std::vector<std::pair<HRESULT, DWORD>> Facts() {
    std::vector<std::pair<HRESULT, DWORD>> facts;
    for (const ErrorRecord& r : TakeThreadErrorRecords()) facts.emplace_back(r.hr, r.minor);
    return facts;
  }

  std::vector<std::u16string> Errors() const {
    std::vector<std::u16string> messages;
    for (const EventLogRecord& r : ReadEventLog(mark_)) {
      if (r.source == kSourceServiceTarnwick && r.type == kEventError) messages.push_back(r.message);
    }
    return messages;
  }
  std::string LastError() const {
    const std::vector<std::u16string> errors = Errors();
    return errors.empty() ? std::string() : CString(errors.back()).ToUtf8();
  }

  TestDatabase db_;
  ComPtr<ISettings> settings_;
  int64_t mark_ = 0;
};

}  // namespace testing_support
