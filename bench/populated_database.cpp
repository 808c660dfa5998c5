#include "bench/populated_database.h"

namespace bench_support {

Populated::Populated() {
  db.Exec("BEGIN");
  const int64_t actions[] = {db.AddAction(false, true), db.AddAction(false, false), db.AddAction(true, true),
                             db.AddAction(true, false)};
  int64_t categories[20];
  for (int i = 0; i < 20; ++i) categories[i] = db.AddCategory(100 + i);
  int64_t policies[50];
  for (int i = 0; i < 50; ++i) {
    policies[i] = db.AddPolicy(actions[i % 4], actions[(i + 1) % 4], actions[(i + 2) % 4]);
    for (int c = 0; c < 20; c += 1 + i % 3) db.ListCategory(policies[i], categories[c]);
  }
  db.SetDefaultPolicy(policies[0]);
  int64_t groups[50];
  for (int i = 0; i < 50; ++i) groups[i] = db.AddGroup(policies[i]);
  for (int u = 0; u < 1000; ++u) db.AddUser(Sid(u), groups[u % 50]);
  for (int h = 0; h < 100000; ++h) {
    if (h % 3 == 0) {
      db.AddCacheRow(Host("cached", h), 6, {categories[h % 20], categories[(h + 7) % 20]});
    } else {
      db.AddCacheRow(Host("cached", h), h % 3 == 1 ? 0 : 5);
    }
  }
  for (int l = 0; l < 10000; ++l) db.AddListRow(Host("listed", l), l % 2 == 0 ? -1 : 0, policies[l % 50]);
  db.Exec("COMMIT");
  db.Exec("ANALYZE");
  session = db.OpenSession();
}

CString Populated::Sid(int u) { return CString::FromUtf8("S-1-5-21-1-2-3-" + std::to_string(1000 + u)); }

CString Populated::Host(const char* kind, int n) {
  return CString::FromUtf8(std::string("www.") + kind + std::to_string(n) + ".example.com");
}

Populated& Database() {
  static Populated* p = new Populated();
  return *p;
}

CString HostOf(int kind, int i) {
  switch (kind) {
    case 0: return Populated::Host("cached", static_cast<int>((int64_t{i} * 7919) % 100000));
    case 1: return Populated::Host("listed", static_cast<int>((int64_t{i} * 131) % 10000));
    default: return Populated::Host("unknown", i);
  }
}

// A listed host's rows belong to policy l % 50, the policy of the group of user l % 50.
CString SidFor(int kind, int i) {
  return Populated::Sid(kind == 1 ? static_cast<int>((int64_t{i} * 131) % 10000 % 50) : i % 1000);
}

const char* KindLabel(int kind) { return kind == 0 ? "cached host" : kind == 1 ? "listed host" : "unknown host"; }

}  // namespace bench_support
