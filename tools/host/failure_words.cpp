/*
 * Turns a failed library call into a cause and a next step for the person at the host.
 * WordsForFailure settles DB_E_NOTFOUND from the HRESULT alone, then uses the error records to
 * decide whether the database may be to blame. Only then does InstallationTrouble look at the
 * registered path, the file and its stored settings, in that order, and the first gap found
 * outranks what the cipher or the engine reported.
 */
#include "tools/host/failure_words.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/text.h"
#include "support/database_settings.h"
#include "support/exceptions.h"

namespace {

// The result points into `records` and is valid only as long as that vector is unchanged; null
// means that no record has the source.
const ErrorRecord* FromSource(const std::vector<ErrorRecord>& records, const char16_t* source) {
  const auto found = std::find_if(records.begin(), records.end(), [&](const ErrorRecord& r) { return r.source == source; });
  return found != records.end() ? &*found : nullptr;
}

constexpr const char* kRunInit = "run brenvik-host init";

// What keeps the library from its database, as the installation shows it; nullopt when the
// installation looks whole.
std::optional<FailureWords> InstallationTrouble(std::string* file) {
  CString path;
  if (ReadDatabasePath(path) != DbPathRead::kRead || path.IsEmpty()) {
    return FailureWords{"no policy database is set up (the product key names none)", kRunInit};
  }
  *file = path.ToUtf8();
  // `file` is filled before this check, so a nullopt result guarantees the caller a path to name.
  struct stat st{};
  if (stat(file->c_str(), &st) != 0) return FailureWords{"no policy database at " + *file, kRunInit};
  DatabaseSettingsStore stored;
  if (!stored.Load()) {
    return FailureWords{"the stored settings of the database " + *file + " are missing",
                        "run brenvik-host attach with the database's password"};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FailureWords> WordsForFailure(HRESULT hr, const std::vector<ErrorRecord>& records, bool opening) {
  if (hr == DB_E_NOTFOUND) {
    return FailureWords{"no policy applies to the user",
                        "put the user in a group that has a policy, or give the database a default policy"};
  }
  const ErrorRecord* engine = FromSource(records, kEngineErrorSource);
  const ErrorRecord* cipher = FromSource(records, kCipherErrorSource);
  // Anything else the library said of a later call is its own account of the failure.
  if (!opening && !records.empty() && engine == nullptr && cipher == nullptr) return std::nullopt;
  std::string file;
  if (std::optional<FailureWords> trouble = InstallationTrouble(&file)) return trouble;
  // With both kinds of record present the cipher's words win, since their advice, attaching with
  // the password, is the more specific one.
  if (cipher != nullptr) {
    return FailureWords{"the stored settings do not open the database " + file,
                        "run brenvik-host attach with the database's password"};
  }
  if (engine == nullptr) return std::nullopt;
  std::string said = text::ToUtf8Lossy(engine->description);
  // The path is added only when the engine's own text lacks it, so it does not appear twice.
  if (said.find(file) == std::string::npos) said += " (" + file + ")";
  return FailureWords{"the policy database cannot be used: SQLite says " + said,
                      "restore the file from a copy, or set up a new database with brenvik-host init --db PATH"};
}
