// The SystemProperty object's calls on one policy of ten process and ten device rules and one
// user, while the tables hold 10,000 or 1,000,000 rules and users of another policy: the
// cost of a call must not grow with them.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "interfaces/system_interfaces.h"
#include "platform/com_object.h"
#include "platform/registry.h"
#include "systemproperty/system_property.h"
#include "testing/database_fixture.h"
#include "testing/process_objects.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-10-20-30-1001";

// One database holding a small measured policy beside a large one, and the object under test with
// its two further interfaces. The measured policy has ten rules in each table and a single user;
// the filler rows all go to the other policy, which is also the default.
struct World {
  explicit World(int rows) {
    db.AddSettingsRow(2);
    db.Exec("UPDATE USysTable1 SET Field13=" + db.EncInt(1));
    const int64_t action = db.AddAction(true, false);
    const int64_t other = db.AddPolicy(action, action, action);
    db.SetDefaultPolicy(other);
    const int64_t measured = db.AddPolicy(action, action, action);
    // The calls under test name the policy by GUID, while the rows inserted below link to it by
    // its row number.
    policy = db.PolicyGuid(measured);
    db.AddUser(kUser, db.AddGroup(measured));
    RegLoadKeyW(HKEY_USERS, kUser, nullptr);
    const std::string m = std::to_string(measured), o = std::to_string(other);
    db.Exec("INSERT INTO USysTable33 (Field2,Field3,Field4,Field5,Field6,Field7,Field8) VALUES(" + m + "," +
            db.EncInt(1) + "," + db.EncInt(0) + "," + db.EncInt(1) + "," + db.EncInt(0) + "," + db.EncInt(1) + "," +
            db.EncInt(0) + ")");
    // Encrypted once and spliced into the statement as text, so a million filler rules cost one
    // encryption.
    const std::string rule = db.Enc(u"filler.exe") + "," + db.EncShort(1);
    const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
                             std::to_string(rows) + ") ";
    db.Exec("BEGIN");
    // Both tables get the same content: the filler of the other policy first, then the ten
    // measured rules behind it.
    for (const char* table : {"USysTable34", "USysTable35"}) {
      db.Exec(fill + "INSERT INTO " + table + " (Field2,Field3,Field4) SELECT " + o + "," + rule + " FROM n");
      for (int i = 0; i < 10; ++i) {
        db.Exec(std::string("INSERT INTO ") + table + " (Field2,Field3,Field4) VALUES(" + m + "," +
                db.Enc(CString::FromUtf8("/dev/rule" + std::to_string(i))) + "," + db.EncShort(1) + ")");
      }
    }
    // The filler users share one group of the other policy, so the measured user is the only one
    // in its own group.
    const int64_t crowd = db.AddGroup(other);
    db.Exec(fill + "INSERT INTO USysTable10 (Field2,Field3,Field4) SELECT 'user'||i," + std::to_string(crowd) +
            ",'' FROM n");
    db.Exec("COMMIT");
    // Made last, on the settings of the newest database.
    testing_support::Objects().databaseSettings.Load();
    ISystemProperty* made = nullptr;
    CreateComObject<CSystemProperty>(IID_ISystemProperty, reinterpret_cast<void**>(&made), testing_support::Services());
    // Adopt takes over the reference that the creation handed out, without adding another.
    object = ComPtr<ISystemProperty>::Adopt(made);
    object.As(IID_IProccesses, &processes);
    object.As(IID_IDevices, &devices);
  }

  // Members are destroyed in reverse order, so the database, declared first, goes last, after the
  // interface pointers.
  TestDatabase db;
  GUID policy{};
  ComPtr<ISystemProperty> object;
  ComPtr<IProccesses> processes;
  ComPtr<IDevices> devices;
};

// Builds the world of a size on first use and keeps it for the process. The benchmarks fetch it
// before their timed loop, so the building is not measured. The reference stays good when the map
// grows.
World& WorldOf(int rows) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[rows];
  if (w == nullptr) w = std::make_unique<World>(rows);
  return *w;
}

// Only failure codes mark the run as failed; a success code other than S_OK passes.
void Check(benchmark::State& state, HRESULT hr) {
  if (FAILED(hr)) state.SkipWithError("the call failed");
}

void CountProcesses(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    INT n = 0;
    Check(state, w.processes->GetCountProcesses(w.policy, &n));
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(CountProcesses)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Shared body of the two reading benchmarks: face picks the interface pointer within World and get
// the method to call on it. Item is named by the caller, Face is deduced.
template <class Item, class Face>
void ReadTen(benchmark::State& state, ComPtr<Face> World::*face,
             HRESULT (Face::*get)(GUID, INT*, Item*)) {
  World& w = WorldOf(static_cast<int>(state.range(0)));
  Item items[10];
  for (auto _ : state) {
    // Goes in as the room in items and comes back as the number filled, so it is set again for
    // each pass. The names belong to the caller and are freed before the next call overwrites
    // them.
    INT n = 10;
    Check(state, ((*(w.*face)).*get)(w.policy, &n, items));
    for (INT i = 0; i < n; ++i) SysFreeString(items[i].m_name);
  }
}
void GetProcesses(benchmark::State& state) {
  ReadTen<LIST_PROCESSES>(state, &World::processes, &IProccesses::GetProcesses);
}
void GetDevices(benchmark::State& state) { ReadTen<LIST_DEVICES>(state, &World::devices, &IDevices::GetDevices); }
BENCHMARK(GetProcesses)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetDevices)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Ten rules in place of the policy's ten, in one transaction, and the changed event.
void PutProcesses(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(0)));
  IRecordInfo* info = nullptr;
  // The record description tells the array how its elements are laid out and which strings they
  // own. The array keeps its own reference to it, so the one obtained here can be released at
  // once.
  GetRecordInfoFromGuids(kBrenvikLib, 1, 0, 0, GUID_LIST_PROCESSES, &info);
  SAFEARRAY* array = SafeArrayCreateVectorEx(VT_RECORD, 0, 10, info);
  info->Release();
  auto* items = static_cast<LIST_PROCESSES*>(array->pvData);
  for (int i = 0; i < 10; ++i) items[i] = LIST_PROCESSES{0, AllBlock, SysAllocString(u"game.exe")};
  // The same array goes in each time, so the policy holds ten rules after each pass and the table
  // does not grow from one to the next.
  for (auto _ : state) Check(state, w.processes->PutProcesses(10, array, w.policy));
  // Destroying the array also frees the ten names, through the record description.
  SafeArrayDestroy(array);
}
BENCHMARK(PutProcesses)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void GetBlockTaskManager(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VARIANT_BOOL on = VARIANT_FALSE;
    Check(state, w.object->GetBlockTaskManager(w.policy, &on));
  }
}
BENCHMARK(GetBlockTaskManager)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void BlockTaskManager(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(0)));
  VARIANT_BOOL on = VARIANT_TRUE;
  for (auto _ : state) {
    Check(state, w.object->BlockTaskManager(w.policy, on));
    // Switched after each call, so the next one changes the stored value instead of repeating it.
    on = on == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
  }
}
BENCHMARK(BlockTaskManager)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

void SynchronizeUser(benchmark::State& state) {
  World& w = WorldOf(static_cast<int>(state.range(0)));
  CComBSTR user(kUser);
  // The user is given by SID and has to be found among the filler users.
  for (auto _ : state) Check(state, w.object->SynchronizeUserToRegistry(user));
}
BENCHMARK(SynchronizeUser)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace
