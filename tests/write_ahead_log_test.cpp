// The policy database's write-ahead log beside objects that an administration program or the
// filter service holds open while another process commits, as the filter service logs every
// visit: no object keeps a read snapshot past its call, so SQLite's automatic checkpoint
// starts the log again from its beginning and the file stays at the size it has when nothing
// is held.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "interfaces/catalogue_interfaces.h"
#include "interfaces/filter_interfaces.h"
#include "interfaces/group_interfaces.h"
#include "interfaces/guids.h"
#include "interfaces/logs_interfaces.h"
#include "interfaces/manager_interfaces.h"
#include "interfaces/policy_interfaces.h"
#include "interfaces/system_interfaces.h"
#include "testing/child_process.h"
#include "testing/database_fixture.h"
#include "testing/loaded_module.h"

namespace {

using testing_support::ChildProcess;
using testing_support::CreateFromModule;
using testing_support::TestDatabase;

constexpr const char16_t* kUserSid = u"S-1-5-21-10-20-30-1001";
constexpr int kWrites = 6000;
constexpr int32_t kLanguage = 2;

class HeldObject;

// A kind of object held open, and the calls that leave it as it is held.
struct Case {
  const char* name;
  std::function<void(HeldObject&)> hold;
};

// Rows of every kind an administration program walks, two or more of each, so that a walk
// can stand half way, and a Manager logged in on them.
class HeldObject : public ::testing::TestWithParam<Case> {
 public:
  void SetUp() override {
    const int64_t server = db_.AddServerRow();
    db_.AddSettingsRow(kLanguage, static_cast<int32_t>(server));
    const int64_t allow = db_.AddAction(true, true);
    for (int i = 0; i < 3; ++i) policies_.push_back(db_.AddPolicy(allow, allow, allow));
    db_.SetDefaultPolicy(policies_[0]);
    for (int i = 0; i < 4; ++i) {
      const int64_t group = db_.AddGroup(policies_[static_cast<size_t>(i) % 3]);
      groups_.push_back(group);
      for (int u = 0; u < 2; ++u) {
        const std::string sid = "S-1-5-21-10-20-30-" + std::to_string(2000 + 10 * i + u);
        db_.AddUser(CString::FromUtf8(sid), group);
      }
    }
    for (const int32_t code : {101, 102, 10}) {
      const int64_t category = db_.Exec("INSERT INTO USysTable7(Field2,Field3) VALUES(" + db_.EncInt(code) + "," +
                                        Text(u"category") + ")");
      for (const int64_t policy : policies_) db_.ListCategory(policy, category);
      categories_.push_back(category);
    }
    for (int i = 0; i < 2; ++i) {
      const int64_t type =
          db_.Exec("INSERT INTO USysTable19(Field2,Field3) VALUES(" + Text(u"type") + "," + db_.EncInt(i) + ")");
      for (const char16_t* name : {u"a", u"b"}) {
        const int64_t extension = db_.Exec("INSERT INTO USysTable20(Field2,Field3,Field4) VALUES(" +
                                           std::to_string(type) + "," + db_.Enc(name) + "," + Text(u"about") + ")");
        Link("USysTable21", extension);
      }
    }
    for (const int32_t port : {25, 110, 143}) {
      const int64_t row = db_.Exec("INSERT INTO USysTable22(Field2,Field3,Field4) VALUES(" + db_.EncInt(port) + "," +
                                   Text(u"port") + "," + Text(u"about") + ")");
      Link("USysTable23", row);
    }
    db_.AddCacheRow(u"news.example", 6, {categories_[2]});

    ASSERT_EQ(testing_support::LogInManager(kUserSid, &manager_), S_OK);
    held_.push_back(manager_);
  }
  void TearDown() override { ReleaseHeld(); }

  void ReleaseHeld() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->Release();
    held_.clear();
  }
  // Keeps `face` until the measurement is over.
  template <class Face>
  Face* Hold(Face* face) {
    EXPECT_NE(face, nullptr);
    if (face != nullptr) held_.push_back(face);
    return face;
  }

  // A text in the settings language under a new string id, as the id's SQL text.
  std::string Text(const CString& text) {
    const int32_t id = nextString_++;
    db_.Exec("INSERT INTO USysTable32(Field2,Field3,Field4) VALUES(" + std::to_string(id) + "," +
             db_.EncInt(kLanguage) + "," + db_.Enc(text) + ")");
    return std::to_string(id);
  }
  void Link(const char* table, int64_t item) {
    for (const int64_t policy : policies_) {
      db_.Exec(std::string("INSERT INTO ") + table + "(Field1,Field2) VALUES(" + std::to_string(policy) + "," +
               std::to_string(item) + ")");
    }
  }

  int64_t LogBytes() const {
    struct stat s {};
    return stat((db_.path() + "-wal").c_str(), &s) == 0 ? static_cast<int64_t>(s.st_size) : 0;
  }
  // Waits for every reader to leave the log (a reading beside the checks ends by itself), then
  // has the log start again from its beginning. A reader that keeps its snapshot makes it fail:
  // after one commit of its own the checkpoint must overwrite pages in the database file,
  // which a snapshot taken before that commit still reads.
  int Settle() const {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(db, 5000);
      sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
      rc = sqlite3_exec(db, "INSERT INTO USysTable24(Field2,Field3) VALUES('settle','settle')", nullptr, nullptr,
                        nullptr);
    }
    if (rc == SQLITE_OK) rc = sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  }
  // Small commits of a process of its own, one visit each, as the filter service logs them;
  // it stops early once the log has passed `limit` bytes, so that a log that grows does not
  // fill the disk.
  void CommitBeside(int64_t limit) const {
    const std::string path = db_.path();
    ChildProcess writer([&] {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
      sqlite3_busy_timeout(db, 5000);
      // The checkpoints need not reach the disk: the test looks at the log's size alone.
      sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
      sqlite3_stmt* insert = nullptr;
      int rc = sqlite3_prepare_v2(db,
                                  "INSERT INTO USysTable12(Field2,Field3,Field7,Field8,Field9,Field10)"
                                  " VALUES('user','host.example',?1,0,?1,0)",
                                  -1, &insert, nullptr);
      for (int i = 0; rc == SQLITE_OK && i < kWrites && (i % 100 != 0 || LogBytes() <= limit); ++i) {
        sqlite3_bind_int(insert, 1, i);
        rc = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      sqlite3_close(db);
      return rc == SQLITE_OK ? 0 : 2;
    });
    ASSERT_EQ(writer.Wait(), 0);
  }

  GUID PolicyGuid(size_t i) { return db_.PolicyGuid(policies_[i]); }
  IManager2* manager() { return manager_; }
  int64_t group(size_t i) { return groups_[i]; }

 protected:
  TestDatabase db_;
  IManager2* manager_ = nullptr;
  std::vector<int64_t> policies_, groups_, categories_;
  std::vector<IUnknown*> held_;
  int nextString_ = 1000;
};

template <class Enumerator, class Item>
Item* NextOf(Enumerator* items) {
  Item* item = nullptr;
  EXPECT_EQ(items->Next(&item), S_OK);
  return item;
}

IPolicy* GetPolicy(HeldObject& t, size_t i) {
  IPolicy* policy = nullptr;
  EXPECT_EQ(t.manager()->GetPolicy(t.PolicyGuid(i), &policy), S_OK);
  return t.Hold(policy);
}
IGroup* GetGroup(HeldObject& t, size_t i) {
  IGroup* group = nullptr;
  EXPECT_EQ(t.manager()->GetGroup(static_cast<LONG>(t.group(i)), &group), S_OK);
  return t.Hold(group);
}
template <class Enumerator, class Item>
void WalkOne(HeldObject& t, Enumerator* items) {
  t.Hold(items);
  t.Hold(NextOf<Enumerator, Item>(items));
}
IFilter2* Filter(HeldObject& t) {
  IFilter2* filter = nullptr;
  EXPECT_EQ(CreateFromModule(CLSID_Filter, IID_IFilter2, reinterpret_cast<void**>(&filter)), S_OK);
  return t.Hold(filter);
}

const Case kCases[] = {
    {"GetPolicy", [](HeldObject& t) { GetPolicy(t, 1); }},
    {"EnumeratePolicy",
     [](HeldObject& t) {
       IEnumPolicy* policies = nullptr;
       EXPECT_EQ(t.manager()->EnumeratePolicy(&policies), S_OK);
       t.Hold(policies);
     }},
    {"EnumeratePolicyHalfWay",
     [](HeldObject& t) {
       IEnumPolicy* policies = nullptr;
       EXPECT_EQ(t.manager()->EnumeratePolicy(&policies), S_OK);
       WalkOne<IEnumPolicy, IPolicy>(t, policies);
     }},
    {"GetGroup", [](HeldObject& t) { GetGroup(t, 1); }},
    {"GetUserGroup",
     [](HeldObject& t) {
       IGroup* group = nullptr;
       EXPECT_EQ(t.manager()->GetUserGroup(3, &group), S_OK);
       t.Hold(group);
     }},
    {"EnumerateGroupsHalfWay",
     [](HeldObject& t) {
       IEnumGroups* groups = nullptr;
       EXPECT_EQ(t.manager()->EnumerateGroups(&groups), S_OK);
       WalkOne<IEnumGroups, IGroup>(t, groups);
     }},
    {"GroupPolicy",
     [](HeldObject& t) {
       IPolicy* policy = nullptr;
       EXPECT_EQ(GetGroup(t, 2)->get_Policy(&policy), S_OK);
       t.Hold(policy);
     }},
    {"EnumerateUsersHalfWay",
     [](HeldObject& t) {
       IEnumUsers* users = nullptr;
       EXPECT_EQ(GetGroup(t, 0)->EnumerateUsers(&users), S_OK);
       WalkOne<IEnumUsers, IUser>(t, users);
     }},
    {"EnumerateCategoriesHalfWay",
     [](HeldObject& t) {
       IEnumCategories* categories = nullptr;
       EXPECT_EQ(t.manager()->EnumerateCategories(&categories), S_OK);
       WalkOne<IEnumCategories, ICategory>(t, categories);
     }},
    {"GetStandartCategories",
     [](HeldObject& t) {
       ICategory* category = nullptr;
       EXPECT_EQ(t.manager()->GetStandartCategories(Porno, &category), S_OK);
       t.Hold(category);
     }},
    {"PolicyCategoriesHalfWay",
     [](HeldObject& t) {
       IEnumCategories* categories = nullptr;
       EXPECT_EQ(GetPolicy(t, 0)->EnumerateCategories(&categories), S_OK);
       WalkOne<IEnumCategories, ICategory>(t, categories);
     }},
    {"EnumerateFileTypesHalfWay",
     [](HeldObject& t) {
       IEnumFileTypes* types = nullptr;
       EXPECT_EQ(t.manager()->EnumerateFileTypes(&types), S_OK);
       WalkOne<IEnumFileTypes, IFileTypes>(t, types);
     }},
    {"FileTypeExtensionsHalfWay",
     [](HeldObject& t) {
       IEnumFileTypes* types = nullptr;
       EXPECT_EQ(t.manager()->EnumerateFileTypes(&types), S_OK);
       t.Hold(types);
       IFileTypes* type = t.Hold(NextOf<IEnumFileTypes, IFileTypes>(types));
       IEnumExtension* extensions = nullptr;
       EXPECT_EQ(type->EnumerateExtension(&extensions), S_OK);
       WalkOne<IEnumExtension, IExtension>(t, extensions);
     }},
    {"PolicyExtensionsHalfWay",
     [](HeldObject& t) {
       IEnumExtension* extensions = nullptr;
       EXPECT_EQ(GetPolicy(t, 2)->EnumerateExtension(&extensions), S_OK);
       WalkOne<IEnumExtension, IExtension>(t, extensions);
     }},
    {"EnumerateServicePortsHalfWay",
     [](HeldObject& t) {
       IEnumServicePorts* ports = nullptr;
       EXPECT_EQ(t.manager()->EnumerateServicePorts(&ports), S_OK);
       WalkOne<IEnumServicePorts, IServicePorts>(t, ports);
     }},
    {"PolicyServicePortsHalfWay",
     [](HeldObject& t) {
       IEnumServicePorts* ports = nullptr;
       EXPECT_EQ(GetPolicy(t, 1)->EnumerateServicePorts(&ports), S_OK);
       WalkOne<IEnumServicePorts, IServicePorts>(t, ports);
     }},
    // Not CheckURL: the reading of the decision's rows it hands to a thread of its own would
    // run at a time this test cannot know, and its snapshot would be there while it reads.
    {"FilterAfterItsChecks",
     [](HeldObject& t) {
       IFilter2* filter = Filter(t);
       CComBSTR sid(u"S-1-5-21-10-20-30-2000"), page(u"news.example/page"), name(u"user");
       INT categories[8] = {};
       _CHECK_PARAMS local{};
       local.maxCategories = 8;
       local.categories = categories;
       EXPECT_EQ(filter->CheckLocalList(sid.m_str, page.m_str, &local), S_OK);
       VARIANT_BOOL allow = VARIANT_FALSE;
       EXPECT_EQ(filter->CheckWorkTimes(sid.m_str, &allow), S_OK);
       _CHECK_TRAFFIC traffic{};
       filter->CheckTrafficLimit(name.m_str, &traffic);
       EnumStandbyMode mode{};
       DATE when = 0.0;
       filter->GetNearStandbyPC(&mode, &when);
       INT processes = 0, users = 0;
       filter->GetCountAllProcesses(RunBlock, &processes, &users);
       IPolicyInfo* info = nullptr;
       EXPECT_EQ(filter->get_PolicyInfo(sid.m_str, &info), S_OK);
       t.Hold(info);
       INT count = 0;
       info->GetCountTerms(&count);
       info->GetCountExtensions(&count);
       INT ports[4] = {};
       count = 4;
       info->GetPorts(&count, ports);
     }},
    {"LogsAfterItsReads",
     [](HeldObject& t) {
       ILogs2* logs = nullptr;
       EXPECT_EQ(CreateFromModule(CLSID_Logs, IID_ILogs2, reinterpret_cast<void**>(&logs)), S_OK);
       t.Hold(logs);
       INT count = 0;
       logs->get_SizeLogUrls(&count);
       logs->get_SizeNotSendLogUrls(&count);
       logs->get_SizeNotSendLogTerms(&count);
       logs->get_SizeLogUrlsByDate(0.0, 100000.0, &count);
       IFilter* settings = nullptr;
       ASSERT_EQ(logs->QueryInterface(IID_IFilter, reinterpret_cast<void**>(&settings)), S_OK);
       t.Hold(settings);
       StatusFilter status{};
       double period = 0.0;
       settings->GetStatusFilter(&status, &period);
       settings->GetCountCategories(&count);
     }},
    {"SystemPropertyAfterItsReads",
     [](HeldObject& t) {
       ISystemProperty* system = nullptr;
       EXPECT_EQ(CreateFromModule(CLSID_SystemProperty, IID_ISystemProperty, reinterpret_cast<void**>(&system)), S_OK);
       t.Hold(system);
       VARIANT_BOOL blocked = VARIANT_FALSE;
       system->GetBlockTaskManager(t.PolicyGuid(0), &blocked);
       IProccesses* processes = nullptr;
       ASSERT_EQ(system->QueryInterface(IID_IProccesses, reinterpret_cast<void**>(&processes)), S_OK);
       t.Hold(processes);
       INT count = 0;
       processes->GetCountProcesses(t.PolicyGuid(0), &count);
       IDevices* devices = nullptr;
       ASSERT_EQ(system->QueryInterface(IID_IDevices, reinterpret_cast<void**>(&devices)), S_OK);
       t.Hold(devices);
       devices->GetCountDevices(t.PolicyGuid(0), &count);
     }},
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

TEST_P(HeldObject, KeepsNoSnapshotThatWouldGrowTheLog) {
  CommitBeside(std::numeric_limits<int64_t>::max());
  ASSERT_EQ(Settle(), SQLITE_OK);
  const int64_t unheld = LogBytes();
  ASSERT_GT(unheld, 0);
  // The log starts again each time the checkpoint has caught up, so it never grows much past
  // the size the automatic checkpoint keeps it at; a pinned snapshot makes it grow by every
  // commit.
  const int64_t bound = unheld + unheld / 4;

  GetParam().hold(*this);
  EXPECT_EQ(Settle(), SQLITE_OK) << "a reader stays on the log after the calls";
  CommitBeside(bound);
  EXPECT_LE(LogBytes(), bound) << "nothing held, the log stood at " << unheld << " bytes";
  ReleaseHeld();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldObject, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
