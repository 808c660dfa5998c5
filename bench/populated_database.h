// The database the decision and URL-check benchmarks run on: 100,000 cached hosts (a third
// categorised), 1,000 users in 50 groups with 50 policies, and a black and white list of a
// given size (10,000 rows unless said otherwise), all of it in policy 0, the default policy
// and the policy of every even group. Twenty of the list's rows are wildcard entries that
// none of the benchmark's addresses matches, so that a whole-address check tries them all.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "support/session.h"
#include "testing/database_fixture.h"

namespace bench_support {

inline constexpr int kCachedHosts = 100000;
inline constexpr int kUsers = 1000;
// The users whose policy holds the list: every user of an even group.
inline constexpr int kListUsers = kUsers / 2;

struct Populated {
  explicit Populated(int listEntries = 10000);
  static CString Sid(int u);
  static CString Host(const char* kind, int n);

  const int listEntries;
  testing_support::TestDatabase db;
  CSessionWrapper session;
};

// The database with the default list, built once per process.
Populated& Database();

// The i-th host of a kind: 0 cached, 1 listed (of a list of `listEntries`), 2 unknown; and a
// user whose policy holds the list (for a listed host) or any user (otherwise).
CString HostOf(int kind, int i, int listEntries = 10000);
CString SidFor(int kind, int i);
// The i-th user whose policy holds the list.
CString ListUserSid(int i);
const char* KindLabel(int kind);

}  // namespace bench_support
