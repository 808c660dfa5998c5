/*
 * Exercises AbsentHosts against a real DatabaseChanges: misses are kept under a stamp, the state
 * is then moved by a host write or an announced commit, and Known shows which misses survive. The
 * second test overfills a small cache to check its bound and its eviction order.
 */
#include "database/absent_hosts.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/database_fixture.h"

namespace {

constexpr AbsentHosts::Policy kPolicy{false, 4};

// A miss is kept for the policy whose lists were looked in and for the state it was found in;
// a commit, or a cache write of that host, ends it, and a write of another host does not.
TEST(AbsentHosts, AMissHoldsForItsPolicyAndStateOnly) {
  testing_support::TestDatabase db;
  DatabaseChanges changes;
  AbsentHosts absent(changes);
  const uint32_t database = changes.DatabaseId(db.path(), 1);
  const uint64_t com = HostHash(u"com"), example = HostHash(u"example.com");
  absent.Keep(database, kPolicy, com, changes.Current());
  absent.Keep(database, kPolicy, example, changes.Current());
  EXPECT_TRUE(absent.Known(database, kPolicy, com, changes.Current()));
  EXPECT_FALSE(absent.Known(database, AbsentHosts::Policy{false, 5}, com, changes.Current())) << "other lists";
  EXPECT_FALSE(absent.Known(database, AbsentHosts::Policy{true, 0}, com, changes.Current())) << "no lists";
  EXPECT_FALSE(absent.Known(database + 1, kPolicy, com, changes.Current())) << "another database";

  const uint64_t written[] = {example};
  // With kNothing the verdicts generation stays put and only the written host is recorded, so the
  // miss for com outlives this write.
  changes.Write(database, DataChange::kNothing, written, [](CSessionWrapper&) {});
  EXPECT_FALSE(absent.Known(database, kPolicy, example, changes.Current())) << "its cache row was written";
  EXPECT_TRUE(absent.Known(database, kPolicy, com, changes.Current()));

  const StateStamp before = changes.Current();
  changes.Committed(DataChange::kLists);
  EXPECT_FALSE(absent.Known(database, kPolicy, com, changes.Current())) << "a list changed";
  // Committed has raised the verdicts generation past the one in this stamp, so Keep returns
  // without storing.
  absent.Keep(database, kPolicy, com, before);
  EXPECT_FALSE(absent.Known(database, kPolicy, com, changes.Current())) << "found before the change, kept after it";
}

TEST(AbsentHosts, AtMostTheCapacityIsKept) {
  DatabaseChanges changes;
  AbsentHosts absent(changes, 64);
  // The second character runs from 0x100 to 0x280F, below the surrogates, so the 10000 names all
  // differ.
  const auto host = [](int i) { return HostHash(u"h" + std::u16string(1, static_cast<char16_t>(0x100 + i))); };
  for (int i = 0; i < 10000; ++i) absent.Keep(1, kPolicy, host(i), changes.Current());
  int kept = 0;
  for (int i = 0; i < 10000; ++i) kept += absent.Known(1, kPolicy, host(i), changes.Current()) ? 1 : 0;
  // Each of the 16 shards holds at most 64 / 16 = 4 entries, so the sum cannot pass 64 however
  // unevenly the hashes fall.
  EXPECT_LE(kept, 64);
  EXPECT_TRUE(absent.Known(1, kPolicy, host(9999), changes.Current())) << "the last kept stays";
}

}  // namespace
