// The group and user methods of the Manager at 10,000 and 1,000,000 users in one group: a user
// added and removed again (its SID looked up first), a user's group found, the first user of
// the group enumerated, and a move of the user cursor walking the group (with the user loaded,
// and without). None of them should grow with the number of users.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/manager_sessions.h"
#include "interfaces/group_interfaces.h"
#include "manager/manager.h"
#include "testing/database_fixture.h"

namespace {

using testing_support::TestDatabase;

struct Session {
  explicit Session(int users) {
    const int64_t server = db.AddServerRow();
    db.AddSettingsRow(2, static_cast<int32_t>(server));
    group = db.AddGroup(db.AddPolicy(0, 0, 0));
    user = db.AddUser(u"S-1-5-21-1-2-3-1001", group);
    // One cipher text serves every SID: nothing looks the others up, and a walk decrypts them.
    db.Exec("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n<" + std::to_string(users) +
            ") INSERT INTO USysTable10(Field2,Field3,Field4) SELECT " + db.Enc(u"S-1-5-21-1-2-3-1002") + "," +
            std::to_string(group) + ",'' FROM c");
    manager = bench_support::LoggedInManager();
  }
  ~Session() { manager->Release(); }

  TestDatabase db;
  int64_t group = 0, user = 0;
  IManager2* manager = nullptr;
};

void BM_AddAndRemoveUser(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  IGroup* group = nullptr;
  s.manager->GetGroup(static_cast<LONG>(s.group), &group);
  CComBSTR sid(u"S-1-5-21-9-9-9-4242"), name(u"bench");
  for (auto _ : state) {
    LONG id = 0;
    if (group->AddUser(sid.m_str, name.m_str, &id) != S_OK) state.SkipWithError("AddUser failed");
    group->RemoveUser(id);
  }
  group->Release();
}

void BM_GetUserGroup(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    IGroup* group = nullptr;
    if (s.manager->GetUserGroup(static_cast<LONG>(s.user), &group) != S_OK) state.SkipWithError("GetUserGroup failed");
    group->Release();
  }
}

void BM_EnumerateFirstUser(benchmark::State& state) {
  Session& s = bench_support::SessionFor<Session>(static_cast<int>(state.range(0)));
  IGroup* group = nullptr;
  s.manager->GetGroup(static_cast<LONG>(s.group), &group);
  for (auto _ : state) {
    IEnumUsers* users = nullptr;
    group->EnumerateUsers(&users);
    IUser* first = nullptr;
    if (users->Next(&first) != S_OK || first == nullptr) state.SkipWithError("no first user");
    first->Release();
    users->Release();
  }
  group->Release();
}

// One move of the user cursor a walk of the group's users makes; at the end of the group the
// walk starts again. `load`: Next, which loads the user; else Skip, the move alone.
void WalkUsers(benchmark::State& state, bool load) {
  const int rows = static_cast<int>(state.range(0));
  Session& s = bench_support::SessionFor<Session>(rows);
  IGroup* group = nullptr;
  s.manager->GetGroup(static_cast<LONG>(s.group), &group);
  IEnumUsers* users = nullptr;
  group->EnumerateUsers(&users);
  int moved = 0;
  for (auto _ : state) {
    if (load) {
      IUser* user = nullptr;
      if (users->Next(&user) != S_OK) state.SkipWithError("Next failed");
      if (user != nullptr) {
        user->Release();
      } else {
        users->Reset();
      }
    } else {
      if (users->Skip(1) != S_OK) state.SkipWithError("Skip failed");
      // The group holds one user more than the rows: the walk never stands at its end.
      if (++moved == rows) {
        users->Reset();
        moved = 0;
      }
    }
  }
  users->Release();
  group->Release();
}
void BM_NextUser(benchmark::State& state) { WalkUsers(state, true); }
void BM_SkipUser(benchmark::State& state) { WalkUsers(state, false); }

BENCHMARK(BM_AddAndRemoveUser)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_GetUserGroup)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_EnumerateFirstUser)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_NextUser)->Arg(10000)->Arg(1000000);
BENCHMARK(BM_SkipUser)->Arg(10000)->Arg(1000000);

}  // namespace
