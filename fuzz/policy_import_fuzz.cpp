// The policy import of the administration object, fed any document: the text (UTF-8) goes
// through ISettings::ImportPolicyFromString, with overwriting on, into a new database made
// by the installer's steps in a state folder of the fuzzer's own (no user is in any group,
// so that no device rule is ever applied). Whatever the import answers, it never crashes; an
// import that fails leaves the database as it was; a policy that one import stored comes
// back, once imported again, to a document that imports to itself.
#include <sqlite3.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "database/schema.h"
#include "interfaces/settings_interfaces.h"
#include "manager/manager.h"
#include "platform/com_object.h"
#include "support/database_settings.h"
#include "support/product_key.h"
#include "support/settings.h"
#include "support/sql_helpers.h"
#include "testing/process_objects.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The policy rows beside the built-in one, and every row of theirs.
constexpr const char* kCleanUp =
    "DELETE FROM USysTable2 WHERE Field2>1; DELETE FROM USysTable6 WHERE Field1>1;"
    "DELETE FROM USysTable17 WHERE Field6>1; DELETE FROM USysTable21 WHERE Field1>1;"
    "DELETE FROM USysTable23 WHERE Field1>1; DELETE FROM USysTable28 WHERE Field2>1;"
    "DELETE FROM USysTable30 WHERE Field2>1; DELETE FROM USysTable33 WHERE Field2>1;"
    "DELETE FROM USysTable34 WHERE Field2>1; DELETE FROM USysTable35 WHERE Field2>1;"
    "DELETE FROM USysTable32 WHERE Field2>60; DELETE FROM USysTable4 WHERE Field1>1;"
    "UPDATE USysTable9 SET Field1=1;";

class World {
 public:
  World() {
    char root[] = "/tmp/brenvik-fuzz-XXXXXX";
    Require(mkdtemp(root) != nullptr);
    root_ = root;
    setenv("BRENVIK_ROOT", (root_ + "/state").c_str(), 1);
    const std::string path = root_ + "/policy.db";
    std::string error;
    Require(CreateDatabaseFile(path, &error));
    Require(WriteProductRegString(kDbValueName, CString::FromUtf8(path)));
    IDBInit* init = nullptr;
    Require(SUCCEEDED(CreateComObject<CManager>(IID_IDBInit, reinterpret_cast<void**>(&init),
                                                testing_support::Services())));
    CComBSTR code(ReadSetting(settings::kInstallerCode).str()), password(u"fuzz"), server(u"gmb.fuzz.invalid");
    Require(init->Init(nullptr, code.m_str, nullptr, nullptr, 1, password.m_str, server.m_str, 80, -1) == S_OK);
    Require(init->InitGroup() == S_OK);
    CComBSTR user(u"S-1-5-21-10-20-30-1001"), gui(ReadSetting(settings::kGuiModuleId).str());
    BOOL accepted = 0;
    Require(static_cast<IAuthorize*>(static_cast<CManager*>(init))->Authorize(user, gui, &accepted) == S_OK);
    Require(SUCCEEDED(init->QueryInterface(IID_ISettings, reinterpret_cast<void**>(&settings_))));
    init->Release();
    Require(SUCCEEDED(dataSource_.Open(CString::FromUtf8(path))));
    dataSource_.OpenSession(session_);
  }

  ~World() {
    settings_->Release();
    session_ = CSessionWrapper();
    dataSource_.Close();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  ISettings& settings() { return *settings_; }

  // Every row of the tables an import writes, as one text.
  std::string Rows() {
    std::string all;
    for (const char* table : {"USysTable2", "USysTable4", "USysTable6", "USysTable9", "USysTable17", "USysTable21",
                              "USysTable23", "USysTable28", "USysTable30", "USysTable32", "USysTable33", "USysTable34",
                              "USysTable35"}) {
      CDynamicRecordSet rows(&session_, CString::FromUtf8(std::string("SELECT * FROM ") + table));
      for (HRESULT hr = rows.MoveFirst(); hr == S_OK; hr = rows.MoveNext()) {
        all += table;
        for (int i = 1; i <= rows.GetColumnCount(); ++i) all += "|" + rows.GetText(i).ToUtf8();
        all += "\n";
      }
    }
    return all;
  }
  // The GUID texts of the policies beside the built-in one.
  std::vector<GUID> ImportedPolicies() {
    std::vector<GUID> guids;
    CDynamicRecordSet rows(&session_, CString(u"SELECT Field18 FROM USysTable4 WHERE Field1>1"));
    for (HRESULT hr = rows.MoveFirst(); hr == S_OK; hr = rows.MoveNext()) {
      const CString text = Cipher().DecryptStr(rows.GetText(1));
      GUID guid{};
      Require(SUCCEEDED(IIDFromString(text.GetString(), &guid)));
      guids.push_back(guid);
    }
    return guids;
  }
  void CleanUp() { Require(sqlite3_exec(session_.session->handle(), kCleanUp, nullptr, nullptr, nullptr) == SQLITE_OK); }

 private:
  CFieldCipher& Cipher() {
    if (!keyed_) {
      DatabaseSettingsStore store;
      Require(store.Load() && store.Get().KeyCipher(cipher_));
      keyed_ = true;
    }
    return cipher_;
  }

  std::string root_;
  ISettings* settings_ = nullptr;
  CDataSourceWrapper dataSource_;
  CSessionWrapper session_;
  CFieldCipher cipher_;
  bool keyed_ = false;
};

std::string Export(ISettings& settings, const GUID& guid) {
  BSTR text = nullptr;
  Require(settings.ExportPolicyToString(guid, &text) == S_OK);
  const std::string xml = BstrText(text).ToUtf8();
  SysFreeString(text);
  return xml;
}

HRESULT Import(ISettings& settings, const std::string& xml) {
  CComBSTR text(CString::FromUtf8(xml).str());
  return settings.ImportPolicyFromString(text.m_str, VARIANT_TRUE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string before = world.Rows();
  const HRESULT hr = Import(world.settings(), std::string(reinterpret_cast<const char*>(data), size));
  Require(hr == S_OK || hr == E_FAIL || hr == E_INVALIDARG || hr == E_POINTER);
  if (FAILED(hr)) {
    Require(world.Rows() == before);
    return 0;
  }
  // Two more rounds reach the fixed point: the first normalises what the document gave.
  for (const GUID& guid : world.ImportedPolicies()) {
    Require(Import(world.settings(), Export(world.settings(), guid)) == S_OK);
    const std::string once = Export(world.settings(), guid);
    Require(Import(world.settings(), once) == S_OK);
    Require(Export(world.settings(), guid) == once);
  }
  world.CleanUp();
  return 0;
}
