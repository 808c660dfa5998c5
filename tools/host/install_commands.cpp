
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "database/policy_rows.h"
#include "database/schema.h"
#include "database/url_lists.h"
#include "interfaces/manager_interfaces.h"
#include "platform/state_folder.h"
#include "platform/text.h"
#include "support/database_settings.h"
#include "support/exceptions.h"
#include "support/product_key.h"
#include "support/settings.h"
#include "tools/host/command_table.h"
#include "tools/host/host_commands.h"
#include "tools/host/json.h"

namespace {

constexpr size_t kGeneratedPasswordChars = 32;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "brenvik-host init: %s\n", message.c_str());
  std::fprintf(stderr,
               "usage: brenvik-host init [--db PATH] [--password-file PATH | --password -] [--locality 1|2] "
               "[--server HOST] [--port N]\n");
  return 2;
}

bool ParseNumber(const std::string& text, long low, long high, long* out) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || n < low || n > high) return false;
  *out = n;
  return true;
}

// A password of letters and digits from the system's random source.
bool RandomPassword(std::string* out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  out->clear();
  while (out->size() < kGeneratedPasswordChars) {
    unsigned char b[64];
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return false;
    for (unsigned char c : b) {
      // Bytes past the last whole multiple of the alphabet would favour its first letters.
      if (c < 256 / kSize * kSize && out->size() < kGeneratedPasswordChars) out->push_back(kAlphabet[c % kSize]);
    }
  }
  return true;
}

bool FirstLine(std::istream& in, std::string* out) {
  if (!std::getline(in, *out)) return false;
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

void Wipe(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
  secret.clear();
}

// init [--db PATH] [--password-file PATH | --password -] [--locality 1|2] [--server HOST]
// [--port N]: makes the database file from the shipped schema when it is missing, writes
// "DB" and runs Init and InitGroup with the installer code of the settings. Without a
// password option the password is random and never shown.
int InitDatabase(const LoadedModule& module, const std::vector<std::string>& args) {
  std::string db, passwordFile, server;
  bool passwordFromStdin = false;
  long locality = 2;
  long port = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return UsageError("option " + a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--db") db = v;
    else if (a == "--password-file") passwordFile = v;
    else if (a == "--password" && v == "-") passwordFromStdin = true;
    else if (a == "--password") return UsageError("the password is read from a file or standard input (--password -)");
    else if (a == "--locality") {
      if (!ParseNumber(v, 1, 2, &locality)) return UsageError("the locality is 1 (Russian) or 2 (English)");
    } else if (a == "--server") server = v;
    else if (a == "--port") {
      if (!ParseNumber(v, 0, 65535, &port)) return UsageError("bad port " + v);
    } else {
      return UsageError("unknown option " + a);
    }
  }
  if (!passwordFile.empty() && passwordFromStdin) return UsageError("give the password one way only");

  std::string password;
  if (passwordFromStdin) {
    if (!FirstLine(std::cin, &password)) return UsageError("no password on standard input");
  } else if (!passwordFile.empty()) {
    std::ifstream in(passwordFile);
    if (!in || !FirstLine(in, &password)) return UsageError("cannot read the password from " + passwordFile);
  } else if (!RandomPassword(&password)) {
    return UsageError("no random source for the password");
  }
  std::u16string key;
  const bool keyIsText = text::Utf8ToUtf16(password, key);
  Wipe(password);
  if (!keyIsText) return UsageError("the password must be UTF-8");
  if (key.empty()) return UsageError("the password is empty");

  if (db.empty()) db = state::StateFilePath("policy.db");
  if (db.empty()) return UsageError(state::LastStateError());
  if (db[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return UsageError("cannot tell the current folder");
    db = std::string(cwd) + "/" + db;
    std::free(cwd);
  }
  std::u16string dbPath;
  if (!text::Utf8ToUtf16(db, dbPath) || dbPath.size() >= kDbPathChars) {
    return UsageError("the database path must be UTF-8 of at most 259 characters");
  }
  struct stat st {};
  const bool created = stat(db.c_str(), &st) != 0;
  std::string error;
  if (created && !CreateDatabaseFile(db, &error)) return UsageError(error);
  if (!WriteProductRegString(kDbValueName, dbPath)) return UsageError("cannot write \"DB\" under the product key");

  if (server.empty()) server = ReadProductRegString(u"MasterGMB").ToUtf8();
  if (server.empty()) server = ReadSetting(settings::kDefaultMasterServer).ToUtf8();
  if (port < 0) {
    DWORD stored = 0;
    port = ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, u"MasterGMBPort", &stored) ? stored : 0;
  }

  IDBInit* init = nullptr;
  HRESULT hr = module.CreateInstance(CLSID_Manager, IID_IDBInit, reinterpret_cast<void**>(&init));
  if (FAILED(hr)) return PrintFailure(hr, ErrorText(hr, "creating the Manager object"));
  const int64_t lastEntry = LastEventLogId();
  CComBSTR code(ReadSetting(settings::kInstallerCode).str()), secret(key), address(text::FromUtf8Lossy(server));
  std::fill(key.begin(), key.end(), u'\0');
  hr = init->Init(nullptr, code.m_str, nullptr, nullptr, static_cast<LONG>(locality), secret.m_str, address.m_str,
                  static_cast<INT>(port), FALSE);
  std::fill(secret.m_str, secret.m_str + secret.Length(), u'\0');
  if (SUCCEEDED(hr)) hr = init->InitGroup();
  const bool initialised = SUCCEEDED(hr);
  init->Release();
  if (!initialised) return PrintLibraryFailure(hr, ErrorText(hr, "the database initialisation"), "init", lastEntry);
  std::printf("{\"hr\":%s,\"database\":%s,\"created\":%s}\n", JsonString(HresultText(hr)).c_str(),
              JsonString(db).c_str(), created ? "true" : "false");
  return 0;
}

// list-add black|white ENTRY: adds the entry to the default policy's black or white list.
// It works on the database itself, with the keys of the registry, as long as the library
// serves no face that edits the lists.
int AddListEntry(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[0] != "black" && args[0] != "white")) {
    std::fprintf(stderr, "usage: brenvik-host list-add black|white ENTRY\n");
    return 2;
  }
  std::u16string entry;
  if (!text::Utf8ToUtf16(args[1], entry) || entry.empty()) return PrintFailure(E_INVALIDARG, "the entry must be UTF-8");
  const int32_t type = args[0] == "black" ? kBlackList : kWhiteList;
  try {
    if (!LoadDatabaseSettings()) return PrintFailure(E_FAIL, "the database settings cannot be read (run init first)");
    const DatabaseSettings settings = GetDatabaseSettings();
    CFieldCipher cipher;
    if (!settings.KeyCipher(cipher)) {
      return PrintFailure(E_FAIL, "the database key cannot be set");
    }
    CDataSourceWrapper dataSource;
    HRESULT hr = dataSource.Open(settings.databasePath);
    if (FAILED(hr)) return PrintFailure(hr, "the database does not open");
    CSessionWrapper session;
    dataSource.OpenSession(session);
    OLEDBCryptoRecordSet<CDefaultPolicyAccessor> defaultPolicy(&session, &cipher);
    if (!defaultPolicy.MoveFirst()) return PrintFailure(E_FAIL, "the database has no default policy");
    const int32_t policy = defaultPolicy.Field1.value;
    AddPolicyUrl(session, cipher, CString(entry), type, policy);
    std::printf("{\"hr\":\"0x00000000\",\"policy\":%d,\"list\":%s}\n", policy, JsonString(args[0]).c_str());
    return 0;
  } catch (const QEB::OLEDB::ExceptionDB& e) {
    return PrintFailure(e.hr, "the list entry was not written: " + e.text.ToUtf8());
  } catch (const QEB::ExceptionCrypto& e) {
    return PrintFailure(E_FAIL, "the list entry was not written: " + e.message.ToUtf8());
  }
}

const HostCommand kCommands[] = {
    {"init",
     "  init [--db PATH] [--password-file PATH | --password -] [--locality 1|2] [--server HOST] [--port N]\n"
     "                             set up a new database (made from the schema when missing); without a\n"
     "                             password option the password is random and never shown\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return InitDatabase(*module, args); }},
    {"list-add", "  list-add black|white ENTRY add an entry to the default policy's list\n",
     HostCommand::Needs::kStateFolder,
     [](const LoadedModule*, const std::vector<std::string>& args) { return AddListEntry(args); }},
};

}  // namespace

std::span<const HostCommand> InstallCommands() { return kCommands; }
