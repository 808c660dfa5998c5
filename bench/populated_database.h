// The database the decision and URL-check benchmarks run on: 100,000 cached hosts (a third
// categorised), 10,000 black and white list rows, 1,000 users in 50 groups with 50 policies.
#pragma once

#include <string>

#include "platform/cstring.h"
#include "support/session.h"
#include "testing/database_fixture.h"

namespace bench_support {

struct Populated {
  Populated();
  static CString Sid(int u);
  static CString Host(const char* kind, int n);

  testing_support::TestDatabase db;
  CSessionWrapper session;
};

// Built once per process.
Populated& Database();

// The i-th host of a kind: 0 cached, 1 listed, 2 unknown; and a user whose policy lists it.
CString HostOf(int kind, int i);
CString SidFor(int kind, int i);
const char* KindLabel(int kind);

}  // namespace bench_support
