/*
 * Brings the access rights on device nodes into line with the stored device rules.
 * UpdateDeviceAccess makes one pass under a machine-wide lock: it resolves each rule to a node,
 * gives back the rights of entries no longer wanted, then applies the rules. AppliedRecord keeps
 * in device_rules.db what an account could do on a node before a rule changed it, which is what
 * lifting a rule restores. The Describe functions turn the outcome of a pass into text.
 */
#include "database/device_access.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "database/system_lists.h"
#include "database/write_checks.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/state_database.h"
#include "platform/state_folder.h"
#include "platform/text.h"

namespace {

using EntryKey = std::pair<std::u16string, std::u16string>;  // path, account

EntryKey KeyOf(const DeviceAccessRecord& r) { return {r.path.str(), r.account.str()}; }

// A failure of the record ends the whole pass with an exception, whereas a single rule that fails
// is listed in the pass and the others go on.
[[noreturn]] void ThrowRecordError(const std::u16string& what) {
  ThrowWriteRefused(E_FAIL, u"the record of the applied device rules (device_rules.db): " + what);
}

// The record of what this system applied, and the machine-wide lock of a pass: a lock file
// beside it, for the processes, and a mutex, for the threads of this one (and the record's
// connection).
class AppliedRecord {
 public:
  AppliedRecord() : guard_(Mutex()) {
    const std::string path = state::StateFilePath("device_rules.lock");
    if (path.empty()) ThrowRecordError(text::FromUtf8Lossy(state::LastStateError()));
    // A flock lock belongs to the open file, which a child process would share; O_CLOEXEC keeps a
    // started program from holding the lock on.
    lockFile_.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (lockFile_.fd < 0) ThrowRecordError(u"the lock file cannot be opened");
    state::RestrictFileMode(path);
    while (flock(lockFile_.fd, LOCK_EX) != 0) {
      if (errno != EINTR) ThrowRecordError(u"the lock file cannot be locked");
    }
    db_ = File().Get(true);
    if (db_ == nullptr) ThrowRecordError(text::FromUtf8Lossy(state::LastStateError()));
  }
  AppliedRecord(const AppliedRecord&) = delete;
  AppliedRecord& operator=(const AppliedRecord&) = delete;

  std::map<EntryKey, AccountRights> ReadAll() {
    std::map<EntryKey, AccountRights> all;
    Statement s(db_, "SELECT path, account, access, inherited FROM applied ORDER BY rowid");
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
      all[{ColumnUtf16(s.stmt, 0), ColumnUtf16(s.stmt, 1)}] =
          AccountRights{sqlite3_column_int(s.stmt, 2), sqlite3_column_int(s.stmt, 3)};
    }
    // A partial map must not pass for the whole: a lost entry would count as new, and the rights
    // set by its rule would be recorded as the earlier ones.
    if (rc != SQLITE_DONE) Fail();
    return all;
  }

  // Replaces an existing row for the key, so it may be called only for entries not on record;
  // otherwise the original rights are lost.
  void Remember(const EntryKey& key, const AccountRights& before) {
    Statement s(db_, "INSERT OR REPLACE INTO applied(path, account, access, inherited) VALUES(?, ?, ?, ?)");
    BindUtf16(s.stmt, 1, key.first);
    BindUtf16(s.stmt, 2, key.second);
    sqlite3_bind_int(s.stmt, 3, before.access);
    sqlite3_bind_int(s.stmt, 4, before.inherited);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) Fail();
  }

  void Forget(const EntryKey& key) {
    Statement s(db_, "DELETE FROM applied WHERE path=? AND account=?");
    BindUtf16(s.stmt, 1, key.first);
    BindUtf16(s.stmt, 2, key.second);
    if (sqlite3_step(s.stmt) != SQLITE_DONE) Fail();
  }

 private:
  struct Statement {
    Statement(sqlite3* db, const char* sql) : db(db) {
      // The destructor does not run when the constructor throws, so the statement is released
      // here.
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
        ThrowRecordError(text::FromUtf8Lossy(sqlite3_errmsg(db)));
      }
    }
    ~Statement() { sqlite3_finalize(stmt); }
    sqlite3* db;
    sqlite3_stmt* stmt = nullptr;
  };

  [[noreturn]] void Fail() { ThrowRecordError(text::FromUtf8Lossy(sqlite3_errmsg(db_))); }

  static std::mutex& Mutex() {
    static std::mutex* mutex = new std::mutex();  // lives for the process, as the record's connection does
    return *mutex;
  }
  static StateDatabase& File() {
    static StateDatabase* file = new StateDatabase(
        "device_rules.db",
        "CREATE TABLE IF NOT EXISTS applied(path TEXT NOT NULL, account TEXT NOT NULL, access INTEGER NOT NULL,"
        " inherited INTEGER NOT NULL, PRIMARY KEY(path, account));");
    return *file;
  }

  // Closing the file releases its lock, also when the constructor throws.
  struct LockFile {
    ~LockFile() {
      if (fd >= 0) close(fd);
    }
    int fd = -1;
  };

  // The declaration order matters: the mutex is taken first and, as members are destroyed in
  // reverse, released after the lock file is closed.
  std::lock_guard<std::mutex> guard_;
  LockFile lockFile_;
  sqlite3* db_ = nullptr;
};

// The node is not there any more, or something else is in its place: there is nothing to
// give back to.
bool IsGone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_DEVICE;
}

// Reads the last error, so it must be called before another call can overwrite it.
DeviceAccessFailure FailureOf(const DeviceAccessRecord& entry) { return DeviceAccessFailure{entry, GetLastError()}; }

}  // namespace

void UpdateDeviceAccess(CSessionWrapper& session, CFieldCipher& cipher, DeviceAccessPass& pass) {
  // Taken before the rules are loaded, so a pass that had to wait works with the rules as they are
  // at its turn.
  AppliedRecord record;
  std::list<DeviceAccessRecord> rules;
  LoadAllDevices(rules, session, cipher);
  // Each rule as an entry on the node its name reaches now.
  struct OnNode {
    // Points into the list of rules, which must not change while onNodes is in use.
    const DeviceAccessRecord& rule;
    DeviceAccessRecord entry;
  };
  std::vector<OnNode> onNodes;
  std::set<EntryKey> wanted;
  for (const DeviceAccessRecord& rule : rules) {
    CString node;
    const DeviceNodeLookup found = FindDeviceNode(rule.path, &node);
    if (found != DeviceNodeLookup::kDeviceNode) {
      pass.skipped.push_back(SkippedDeviceRule{rule, found});
      continue;
    }
    onNodes.push_back(OnNode{rule, DeviceAccessRecord{rule.account, node, rule.access}});
    // Keyed by node, not by the rule's name. If a name that reached /dev/sdb now reaches /dev/sdc,
    // the sdb entry is not wanted and is lifted below. Skipped rules add nothing here, so their
    // earlier entries are lifted too.
    wanted.insert(KeyOf(onNodes.back().entry));
  }
  std::map<EntryKey, AccountRights> applied = record.ReadAll();

  for (auto it = applied.begin(); it != applied.end();) {
    if (wanted.count(it->first) != 0) {
      ++it;
      continue;
    }
    const DeviceAccessRecord entry{CString(it->first.second), CString(it->first.first), 0};
    if (RestoreFileAccess(entry, it->second, RuleObjects::kDeviceNodes)) {
      pass.changed.push_back(entry);
    } else if (!IsGone(GetLastError())) {
      // The entry stays on record, so the next pass tries again.
      pass.notLifted.push_back(FailureOf(entry));
      ++it;
      continue;
    }
    // Given back, or the node is gone and there is nothing to give back to.
    record.Forget(it->first);
    it = applied.erase(it);
  }

  for (const OnNode& on : onNodes) {
    const EntryKey key = KeyOf(on.entry);
    const bool known = applied.count(key) != 0;
    // Rights are read only for an entry not on record; on a known one they would already be those
    // of the rule. They are saved before the change, so that a pass cut short in between can still
    // be undone later.
    if (!known) {
      AccountRights before;
      if (!ReadFileAccess(on.entry, &before, RuleObjects::kDeviceNodes)) {
        pass.notApplied.push_back(FailureOf(on.rule));
        continue;
      }
      record.Remember(key, before);
      applied[key] = before;
    }
    // Known entries are set again in each pass, so a node created anew under the same path gets
    // its rule back.
    if (SetFileAccess(on.entry, RuleObjects::kDeviceNodes)) {
      pass.changed.push_back(on.rule);
      continue;
    }
    pass.notApplied.push_back(FailureOf(on.rule));
    // A failed rule changed nothing; what was on record from an earlier pass stays.
    if (!known) {
      record.Forget(key);
      applied.erase(key);
    }
  }
}

// The context goes in front of the message as it stands, so it has to bring its own separator. An
// empty path gets its own reason, as the quotes would show nothing.
void RequireDeviceRulePath(const CString& path, std::u16string_view context) {
  if (IsAbsoluteRuleName(path)) return;
  const char16_t* why = path.IsEmpty() ? u"is empty" : u"is not an absolute path";
  ThrowWriteRefused(E_INVALIDARG,
                    std::u16string(context) + u"device rules name absolute paths: \"" + path.str() + u"\" " + why);
}

namespace {

// An empty account is shown as S-1-5-4, the well-known SID for interactive users.
CString Describe(const DeviceAccessRecord& entry) {
  return entry.path + u" (" + (entry.account.IsEmpty() ? CString(u"S-1-5-4") : entry.account) + u")";
}

}  // namespace

CString DescribeDeviceEntries(const std::vector<DeviceAccessRecord>& entries) {
  CString text;
  for (const DeviceAccessRecord& e : entries) {
    if (!text.IsEmpty()) text += u", ";
    text += Describe(e);
  }
  return text;
}

CString DescribeDeviceEntries(const std::vector<DeviceAccessFailure>& failures) {
  CString text;
  for (const DeviceAccessFailure& f : failures) {
    if (!text.IsEmpty()) text += u", ";
    text += Describe(f.entry) + text::Format(u" ошибка %u", f.error);
  }
  return text;
}

namespace {

constexpr const char16_t* kNotInForce = u"Правила устройств не в силе.";

// A sentence per reason a rule was skipped, each naming its rules:
// " Пропущены до появления устройства: /dev/sdb (S-1-5-21-...)."
CString SkippedText(const DeviceAccessPass& pass) {
  struct Reason {
    DeviceNodeLookup found;
    const char16_t* sentence;
  };
  // The order here is the order of the sentences. A lookup result without a row would leave its
  // skipped rules unnamed.
  static constexpr Reason kReasons[] = {
      {DeviceNodeLookup::kNotFound, u" Пропущены до появления устройства: "},
      {DeviceNodeLookup::kNotDeviceNode, u" Пропущены, это не устройства: "},
      {DeviceNodeLookup::kNotAbsolute, u" Пропущены, путь не абсолютный: "},
      {DeviceNodeLookup::kOthersMayChange,
       u" Пропущены, путь идёт через папку или ссылку, которую может менять не только root: "},
  };
  CString text;
  for (const Reason& reason : kReasons) {
    std::vector<DeviceAccessRecord> rules;
    for (const SkippedDeviceRule& s : pass.skipped) {
      if (s.found == reason.found) rules.push_back(s.rule);
    }
    if (!rules.empty()) text += reason.sentence + DescribeDeviceEntries(rules) + u".";
  }
  return text;
}

}  // namespace

// Empty when nothing is outstanding. One failed rule gives, for example, "Правила устройств не в
// силе. Не применены: /dev/sdb (S-1-5-4) ошибка 5."
CString DescribeRulesNotInForce(const DeviceAccessPass& pass) {
  if (pass.skipped.empty() && pass.notApplied.empty() && pass.notLifted.empty()) return CString();
  CString entry = kNotInForce + SkippedText(pass);
  if (!pass.notApplied.empty()) entry += u" Не применены: " + DescribeDeviceEntries(pass.notApplied) + u".";
  if (!pass.notLifted.empty()) entry += u" Не сняты: " + DescribeDeviceEntries(pass.notLifted) + u".";
  return entry;
}

// Leaves out rules that failed to apply or to lift, so an empty result does not mean that the pass
// went through whole.
CString DescribeSkippedRules(const DeviceAccessPass& pass) {
  return pass.skipped.empty() ? CString() : kNotInForce + SkippedText(pass);
}
