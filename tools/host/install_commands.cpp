// The installer's commands: init sets a database up through IDBInit and completes one whose
// set-up was cut short; attach stores the settings of an existing database again when the
// registry lost them.
//
// attach works on the database itself, with the settings of the registry, as long as the
// library serves no face for it.
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "database/policy_rows.h"
#include "database/schema.h"
#include "database/settings_row.h"
#include "interfaces/manager_interfaces.h"
#include "platform/guid.h"
#include "platform/state_folder.h"
#include "platform/text.h"
#include "support/database_settings.h"
#include "support/db_settings_registry.h"
#include "support/exceptions.h"
#include "support/product_key.h"
#include "support/settings.h"
#include "tools/host/answers.h"
#include "tools/host/arguments.h"
#include "tools/host/command_table.h"
#include "tools/host/json.h"

namespace {

constexpr size_t kGeneratedPasswordChars = 32;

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

// The password as the key material of the database: read as the options say (random when
// `randomWhenNone` and none is given), UTF-8, at most kMaxDbPasswordChars UTF-16 code units.
bool DatabasePassword(const Arguments& args, bool randomWhenNone, std::u16string* key, std::string* error) {
  std::string secret;
  if (randomWhenNone && !args.Has("--password") && !args.Has("--password-file")) {
    if (!RandomPassword(&secret)) {
      *error = "no random source for the password";
      return false;
    }
  } else if (!ReadSecret(args, kPasswordOptions, &secret, error)) {
    return false;
  }
  const bool isText = TextArgument("the password", secret, key, error);
  Wipe(secret);
  if (!isText) return false;
  if (key->size() > static_cast<size_t>(kMaxDbPasswordChars)) {
    *error = "the password has " + std::to_string(key->size()) + " UTF-16 code units; the registry carries at most " +
             std::to_string(kMaxDbPasswordChars);
    Wipe(*key);
    return false;
  }
  return true;
}

// --db as "DB" holds it: an absolute path of at most 259 characters; the state folder's
// policy.db when it is not given.
bool DatabasePath(const Arguments& args, std::string* db, std::u16string* dbPath, std::string* error) {
  if (const std::string* given = args.Value("--db")) *db = *given;
  else *db = state::StateFilePath("policy.db");
  if (db->empty()) {
    *error = args.Has("--db") ? "--db is empty" : state::LastStateError();
    return false;
  }
  if ((*db)[0] != '/') {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
      *error = "the current folder cannot be told";
      return false;
    }
    *db = std::string(cwd) + "/" + *db;
    std::free(cwd);
  }
  if (!text::Utf8ToUtf16(*db, *dbPath) || dbPath->size() >= kDbPathChars) {
    *error = "the database path must be UTF-8 of at most " + std::to_string(kDbPathChars - 1) + " characters";
    return false;
  }
  return true;
}

// An IDBInit face of a new Manager object.
HRESULT NewDbInit(const LoadedModule& module, IDBInit** init) {
  return module.CreateInstance(CLSID_Manager, IID_IDBInit, reinterpret_cast<void**>(init));
}

// init [--db PATH] [--password-file FILE | --password -] [--locality 1|2] [--server HOST]
// [--port N]: gives the database file the shipped schema when it has none, writes "DB" and
// runs Init and InitGroup with the installer code of the settings. Without a password option
// the password is random and never shown. When Init refuses a database whose Init committed
// but whose catalogue was never written, InitGroup on a new object completes it.
int InitDatabase(const LoadedModule& module, const std::vector<std::string>& args) {
  static constexpr OptionSpec kOptions[] = {{"--db", "PATH"},      {"--password-file", "FILE"}, {"--password", "-"},
                                            {"--locality", "1|2"}, {"--server", "HOST"},        {"--port", "N"}};
  Arguments parsed;
  std::string error;
  int64_t locality = 2, port = -1;
  std::u16string server;
  if (!parsed.Parse(args, kOptions, &error) || !parsed.RequirePositional(0, 0, "options only", &error) ||
      (parsed.Has("--locality") && !NumberArgument("--locality", *parsed.Value("--locality"), 1, 2, &locality, &error)) ||
      (parsed.Has("--port") && !NumberArgument("--port", *parsed.Value("--port"), 0, 65535, &port, &error)) ||
      (parsed.Has("--server") && !TextArgument("--server", *parsed.Value("--server"), &server, &error))) {
    return ArgumentFailure("init", error);
  }
  std::u16string key;
  std::string db;
  std::u16string dbPath;
  if (!DatabasePassword(parsed, true, &key, &error) || !DatabasePath(parsed, &db, &dbPath, &error)) {
    return ArgumentFailure("init", error);
  }
  bool schemaWritten = false;
  if (!EnsureDatabaseSchema(db, &schemaWritten, &error)) return Failure("init", E_FAIL, "no database file", error);
  if (!WriteProductRegString(kDbValueName, dbPath)) {
    return Failure("init", E_FAIL, "\"DB\" cannot be written under the product key", state::LastStateError());
  }
  if (server.empty()) server = ReadProductRegString(u"MasterGMB").str();
  if (server.empty()) server = ReadSetting(settings::kDefaultMasterServer).str();
  if (port < 0) {
    DWORD stored = 0;
    port = ReadRegDword(HKEY_LOCAL_MACHINE, kProductKeyPath, u"MasterGMBPort", &stored) ? stored : 0;
  }

  IDBInit* init = nullptr;
  HRESULT hr = NewDbInit(module, &init);
  if (FAILED(hr)) return LibraryFailure("init", hr, "creating the Manager object");
  CComBSTR code(ReadSetting(settings::kInstallerCode).str()), secret(key), address(server);
  Wipe(key);
  hr = init->Init(nullptr, code.m_str, nullptr, nullptr, static_cast<LONG>(locality), secret.m_str, address.m_str,
                  static_cast<INT>(port), FALSE);
  std::fill(secret.m_str, secret.m_str + secret.Length(), u'\0');
  bool resumed = false;
  if (SUCCEEDED(hr)) {
    hr = init->InitGroup();
    init->Release();
    if (FAILED(hr)) return LibraryFailure("init", hr, "the file-type catalogue");
  } else {
    init->Release();
    const std::string reason = TakeLibraryAccount().Reason();
    IDBInit* completing = nullptr;
    resumed = SUCCEEDED(NewDbInit(module, &completing)) && SUCCEEDED(completing->InitGroup());
    if (completing != nullptr) completing->Release();
    if (!resumed) {
      std::string error = ErrorText(hr, "the database initialisation");
      // A file that held a database before is most often an installation whose settings the
      // registry lost.
      if (!schemaWritten) {
        error += "; " + db + " was a database before: if it holds an installation, run brenvik-host attach with its " +
                 "password, else give init another --db PATH";
      }
      return Failure("init", hr, error, reason);
    }
    hr = S_OK;
  }
  JsonLine line;
  line.Hresult(hr).Text("database", db).Bool("created", schemaWritten);
  if (resumed) line.Bool("resumed", true);
  line.Print();
  return 0;
}

// attach [--db PATH] (--password-file FILE | --password -): when the registry lost the
// settings of a database whose password is known, the password must open the database's
// settings row; then "DB" and the settings are stored again, with new key material, as Init
// stores them. A wrong password writes nothing.
int AttachDatabase(const std::vector<std::string>& args) {
  static constexpr OptionSpec kOptions[] = {{"--db", "PATH"}, {"--password-file", "FILE"}, {"--password", "-"}};
  Arguments parsed;
  std::string error, db;
  std::u16string key, dbPath;
  if (!parsed.Parse(args, kOptions, &error) || !parsed.RequirePositional(0, 0, "options only", &error) ||
      !DatabasePassword(parsed, false, &key, &error) || !DatabasePath(parsed, &db, &dbPath, &error)) {
    return ArgumentFailure("attach", error);
  }
  const CString password(std::move(key));
  struct stat st {};
  if (stat(db.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure("attach", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), db + " is not a database file");
  }
  CFieldCipher cipher;
  if (!cipher.SetKey(reinterpret_cast<const uint8_t*>(password.GetString()),
                     static_cast<uint32_t>(password.GetLength()) * 2)) {
    return Failure("attach", E_FAIL, "the password cannot key the cipher");
  }
  try {
    CDataSourceWrapper dataSource;
    const HRESULT hr = dataSource.Open(CString(dbPath));
    if (FAILED(hr)) return Failure("attach", hr, "the database " + db + " does not open");
    CSessionWrapper session;
    dataSource.OpenSession(session);
    if (!SettingsRowOpensWith(session, cipher)) {
      return Failure("attach", E_ACCESSDENIED, "the password does not open the settings row of " + db);
    }
  } catch (const QEB::OLEDB::ExceptionDB& e) {
    return Failure("attach", e.hr, "the settings row of " + db + " cannot be read", e.text.ToUtf8());
  }
  GUID material{};
  uint8_t bytes[16];
  if (FAILED(CoCreateGuid(&material))) return Failure("attach", E_FAIL, "no key material");
  std::memcpy(bytes, &material, sizeof bytes);
  if (!WriteProductRegString(kDbValueName, dbPath) || !StoreDbSettingsInRegistry(cipher, bytes, password)) {
    return Failure("attach", E_FAIL, "the settings cannot be stored under the product key", state::LastStateError());
  }
  JsonLine().Hresult(S_OK).Text("database", db).Print();
  return 0;
}

const HostCommand kCommands[] = {
    {"init",
     "  init [--db PATH] [--password-file FILE | --password -] [--locality 1|2] [--server HOST] [--port N]\n"
     "                             set up a new database, giving the file the schema when it has\n"
     "                             none, or complete one whose set-up was cut short. The password is\n"
     "                             the first line of FILE or of standard input, at most 370 UTF-16\n"
     "                             code units; without a password option it is random and never shown\n",
     HostCommand::Needs::kModule,
     [](const LoadedModule* module, const std::vector<std::string>& args) { return InitDatabase(*module, args); }},
    {"attach",
     "  attach [--db PATH] (--password-file FILE | --password -)\n"
     "                             store the settings of an existing database in the registry again\n"
     "                             (after the registry store was lost): the password must open its\n"
     "                             settings row, else nothing is written\n",
     HostCommand::Needs::kStateFolder,
     [](const LoadedModule*, const std::vector<std::string>& args) { return AttachDatabase(args); }},
};

}  // namespace

std::span<const HostCommand> InstallCommands() { return kCommands; }
