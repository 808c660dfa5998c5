#include "filter/call_context_pool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/database_fixture.h"

namespace {

struct Pool {
  explicit Pool(testing_support::TestDatabase& db) : pool(dataSource, settings, texts, changes) {
    EXPECT_TRUE(settings.Load());
    EXPECT_EQ(dataSource.Open(CString::FromUtf8(db.path())), S_OK);
  }
  CDataSourceWrapper dataSource;
  DatabaseSettingsStore settings;
  UrlDecisionTextStore texts;
  DatabaseChanges changes;
  CallContextPool pool;
};

TEST(CallContextPool, AThreadTakesBackWhatItGaveBackWhileItsKeysHold) {
  testing_support::TestDatabase db;
  Pool p(db);
  CallContext* first = nullptr;
  {
    CallContextPool::Lease lease = p.pool.Acquire();
    first = &*lease;
  }
  CallContext* second = nullptr;
  {
    CallContextPool::Lease lease = p.pool.Acquire();
    EXPECT_EQ(&*lease, first) << "the context the thread gave back";
    // A call holding two leases gets a second context, never the one in use.
    CallContextPool::Lease other = p.pool.Acquire();
    second = &*other;
    EXPECT_NE(second, first);
  }
  {
    CallContextPool::Lease lease = p.pool.Acquire();
    CallContextPool::Lease other = p.pool.Acquire();
    EXPECT_TRUE((&*lease == first && &*other == second) || (&*lease == second && &*other == first))
        << "both given back, and no third made";
  }

  // Another thread takes one of its own while this one holds its context.
  {
    CallContextPool::Lease held = p.pool.Acquire();
    std::thread([&] {
      CallContextPool::Lease other = p.pool.Acquire();
      EXPECT_NE(&*other, &*held);
    }).join();
  }
}

// Threads come and go (a new one for each run of work): a new thread takes the contexts
// that ended threads gave back, and opens no connection of its own.
TEST(CallContextPool, ANewThreadTakesWhatEndedThreadsGaveBack) {
  testing_support::TestDatabase db;
  Pool p(db);
  std::vector<CallContext*> made;
  for (int t = 0; t < 3; ++t) {
    std::thread([&] {
      CallContextPool::Lease lease = p.pool.Acquire();
      made.push_back(&*lease);
    }).join();
  }
  EXPECT_EQ(made[1], made[0]);
  EXPECT_EQ(made[2], made[0]);
}

TEST(CallContextPool, AContextKeyedUnderOtherKeyMaterialIsNotLeasedAgain) {
  testing_support::TestDatabase db;
  Pool p(db);
  uint64_t generation = 0;
  {
    CallContextPool::Lease lease = p.pool.Acquire();
    generation = lease->generation;
  }
  p.settings.Release();
  ASSERT_TRUE(p.settings.Load());
  CallContextPool::Lease lease = p.pool.Acquire();
  EXPECT_NE(lease->generation, generation);
  EXPECT_EQ(lease->generation, p.settings.Generation());
}

}  // namespace
