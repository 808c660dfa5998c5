/*
 * Holds the production URL decision, UrlDecisionQuery, to the answers of the system's own SQL
 * statement. A typical test fills a fresh TestDatabase, opens a session on it and asks both forms
 * about a user and a host; Reference and Production reduce their rows to the same Answer, to be
 * compared with each other or with an expected row. Other tests look at the parts beneath: the
 * encrypted host list, the statement texts stored per key material, the limit on hosts, the query
 * plans and the rank text. Encrypting, building the statement and decrypting must use the cipher
 * of the same database.
 */
#include "database/decision_query.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <set>

#include "support/exceptions.h"
#include "testing/database_fixture.h"
#include "testing/reference_decision.h"

namespace {

using testing_support::TestDatabase;

constexpr const char16_t* kUser = u"S-1-5-21-100-200-300-1001";
// An Answer left at this value means that no row came back. Zero would not do, since a null
// verdict is read as 0, as in the case of the missing indefinite action.
constexpr int32_t kNoRow = -1000;

struct Answer {
  int32_t verdict = kNoRow;
  int32_t type = kNoRow;
  int32_t source = kNoRow;
  int32_t policy = kNoRow;
  friend bool operator==(const Answer&, const Answer&) = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{verdict " << a.verdict << ", type " << a.type << ", source " << a.source << ", policy " << a.policy
            << "}";
}

// The type leaves the database as encrypted text. It is decrypted with the cipher of the same
// database, so that it can be held against the kUrlType constants whatever the keys are.
int32_t DecryptType(CFieldCipher& cipher, const char* text) {
  int32_t type = 0;
  cipher.Decrypt(text, &type, sizeof type);
  return type;
}

// The system's own statement, through the record set the URL check opens it with.
Answer Reference(TestDatabase& db, CSessionWrapper& session, const CString& sid, const CString& host) {
  const CString sql = MakeCheckAllowForKnownUrlSql(sid, host, db.cipher());
  OLEDBCryptoRecordSet<CCheckAllowForKnownUrlAccessor> set(&session, sql.GetString(), &db.cipher());
  if (!set.MoveFirst()) return Answer{};
  return Answer{set.verdict.value, DecryptType(db.cipher(), set.type.value), set.policySource.value,
                set.policyId.value};
}

Answer Production(TestDatabase& db, CSessionWrapper& session, const CString& sid, const CString& host) {
  UrlDecision d;
  if (!UrlDecisionQuery::Run(session, db.cipher(), sid, host, &d)) return Answer{};
  return Answer{d.verdict, DecryptType(db.cipher(), d.type.c_str()), d.policySource, d.policyId};
}

// The categories of a host list through the system's statement and the bound one, as sets.
std::set<std::string> SystemCategories(TestDatabase& db, CSessionWrapper& session, const CString& host) {
  OLEDBCryptoRecordSet<CCacheCategortCuidAccessor> rows(&session, MakeUrlCategoriesSql(host, db.cipher()).GetString(),
                                                        &db.cipher());
  std::set<std::string> codes;
  // MoveFirst gives a bool and MoveNext a status, hence the comparison with S_OK. The codes are
  // kept as the row holds them, and one that comes twice counts once.
  for (bool more = rows.MoveFirst(); more; more = rows.MoveNext() == S_OK) codes.insert(rows.code.value);
  return codes;
}

// The categories the decision reports with its verdict, for a user to whom a policy applies.
std::optional<std::set<std::string>> DecidedCategories(TestDatabase& db, CSessionWrapper& session, const CString& sid,
                                                       const CString& host) {
  UrlDecision d;
  if (!UrlDecisionQuery::Run(session, db.cipher(), sid, host, &d)) return std::nullopt;
  // The returned set would hide duplicates, so the sizes are compared first: codes a, a, b give 2
  // against 3.
  EXPECT_EQ(std::set<std::string>(d.categories.begin(), d.categories.end()).size(), d.categories.size())
      << "each code once";
  return std::set<std::string>(d.categories.begin(), d.categories.end());
}

// Four actions (block and log, block, allow and log, allow) and a default policy that allows
// and logs known hosts, blocks unknown ones without logging and allows indefinite ones
// without logging.
struct Policies {
  // Members are initialised in the order of their declaration, whatever the order of this list, so
  // standard has to be declared after the actions it is built from. AddAction takes allow and log;
  // AddPolicy takes the actions for known, unknown and indefinite hosts.
  explicit Policies(TestDatabase& db)
      : blockLog(db.AddAction(false, true)),
        block(db.AddAction(false, false)),
        allowLog(db.AddAction(true, true)),
        allow(db.AddAction(true, false)),
        standard(db.AddPolicy(allowLog, block, allow)) {
    db.SetDefaultPolicy(standard);
  }
  int64_t blockLog, block, allowLog, allow, standard;
};

struct DecisionCase {
  const char* name;
  const char16_t* host;
  std::function<void(TestDatabase&, const Policies&)> setUp;
  // The last digit of a verdict is 1 for block and log, 2 for block, 3 for allow and log, 4 for
  // allow; the tens are 0 for a known host, 1 for an unknown and 2 for an indefinite one. The
  // default policy thus gives 12 for unknown hosts and 24 for indefinite ones. After the type come
  // the source (1 the default policy, 0 the user's group) and the policy id, 1 for the first
  // policy of a fresh database.
  Answer expected;
};

TEST(UrlDecision, AnswersEachCaseInBothForms) {
  const DecisionCase cases[] = {
      {"nothing known: the indefinite action", u"new.example", [](TestDatabase&, const Policies&) {},
       {24, kUrlTypeNotFound, 1, 1}},
      {"cached without categories: the unknown action", u"empty.example",
       [](TestDatabase& db, const Policies&) { db.AddCacheRow(u"empty.example", kUrlTypeNotFound); },
       {12, kUrlTypeNotFound, 1, 1}},
      {"black beats white beats cache", u"site.example",
       [](TestDatabase& db, const Policies& p) {
         // The rows go in from weakest to strongest: the cache allows, list type 0 allows, list
         // type -1 blocks. The verdict is 1 although the policy's known action allows: the list
         // row decides to block, and the action supplies the logging.
         db.AddCacheRow(u"site.example", kUrlTypeAllowed);
         db.AddListRow(u"site.example", 0, p.standard);
         db.AddListRow(u"site.example", -1, p.standard);
       },
       {1, kUrlTypeBlocked, 1, 1}},
      {"white beats a categorised cache row", u"site.example",
       [](TestDatabase& db, const Policies& p) {
         // Category 40 is not listed for the policy, so the cache row by itself would give 1; the
         // verdict 3 shows that the list row decided.
         const int64_t c = db.AddCategory(40);
         db.AddCacheRow(u"site.example", kUrlTypeCategorised, {c});
         db.AddListRow(u"site.example", 0, p.standard);
       },
       {3, kUrlTypeAllowed, 1, 1}},
      {"a black parent domain beats the host's allowed cache row", u"a.b.c",
       [](TestDatabase& db, const Policies& p) {
         db.AddCacheRow(u"a.b.c", kUrlTypeAllowed);
         db.AddListRow(u"b.c", -1, p.standard);
       },
       {1, kUrlTypeBlocked, 1, 1}},
      {"a white parent three levels up", u"a.b.c.d",
       [](TestDatabase& db, const Policies& p) { db.AddListRow(u"c.d", 0, p.standard); },
       {3, kUrlTypeAllowed, 1, 1}},
      {"list rows of another policy do not count", u"a.b",
       [](TestDatabase& db, const Policies& p) { db.AddListRow(u"a.b", -1, p.standard + 100); },
       {24, kUrlTypeNotFound, 1, 1}},
      {"categories all inside the policy", u"news.example",
       [](TestDatabase& db, const Policies& p) {
         // Listing a category for a policy permits it. With 10 and 11 both listed the verdict is
         // 3; the next case lists 10 alone and gets 1.
         const int64_t a = db.AddCategory(10), b = db.AddCategory(11);
         db.ListCategory(p.standard, a);
         db.ListCategory(p.standard, b);
         db.AddCacheRow(u"news.example", kUrlTypeCategorised, {a, b});
       },
       {3, kUrlTypeCategorised, 1, 1}},
      {"one category outside the policy", u"news.example",
       [](TestDatabase& db, const Policies& p) {
         const int64_t a = db.AddCategory(10), b = db.AddCategory(11);
         db.ListCategory(p.standard, a);
         db.AddCacheRow(u"news.example", kUrlTypeCategorised, {a, b});
       },
       {1, kUrlTypeCategorised, 1, 1}},
      {"type -5 decided by the row's own categories", u"mixed.example",
       [](TestDatabase& db, const Policies&) {
         db.AddCacheRow(u"mixed.example", kUrlTypeConfidence, {db.AddCategory(12)});
       },
       {1, kUrlTypeConfidence, 1, 1}},
      {"type -5 with every category listed", u"mixed.example",
       [](TestDatabase& db, const Policies& p) {
         const int64_t c = db.AddCategory(12);
         db.ListCategory(p.standard, c);
         db.AddCacheRow(u"mixed.example", kUrlTypeConfidence, {c});
       },
       {3, kUrlTypeConfidence, 1, 1}},
      {"categorised but no category in the catalogue: the unknown action", u"odd.example",
       [](TestDatabase& db, const Policies&) { db.AddCacheRow(u"odd.example", kUrlTypeCategorised); },
       {12, kUrlTypeCategorised, 1, 1}},
      {"the user's group policy applies", u"new.example",
       [](TestDatabase& db, const Policies& p) {
         // The second policy of this database, hence id 2, reached through the group, hence source
         // 0. Nothing is known of the host, so the third action applies, blockLog, and the verdict
         // is 20 + 1.
         const int64_t strict = db.AddPolicy(p.blockLog, p.blockLog, p.blockLog);
         db.AddUser(kUser, db.AddGroup(strict));
       },
       {21, kUrlTypeNotFound, 0, 2}},
      {"a user row whose group is gone: the default policy", u"new.example",
       [](TestDatabase& db, const Policies&) { db.AddUser(kUser, 77); },
       {24, kUrlTypeNotFound, 1, 1}},
      {"a missing known action: not logged", u"site.example",
       [](TestDatabase& db, const Policies& p) {
         // Field2 of the policy row holds the known action, and 99 names none. The list row still
         // allows, but nothing asks for logging, so the verdict is 4 instead of 3.
         db.Exec("UPDATE USysTable4 SET Field2=99 WHERE Field1=" + std::to_string(p.standard));
         db.AddListRow(u"site.example", 0, p.standard);
       },
       {4, kUrlTypeAllowed, 1, 1}},
      {"a missing indefinite action: a null verdict", u"new.example",
       [](TestDatabase& db, const Policies& p) {
         // Field9 holds the indefinite action. Here the action itself has to supply the verdict,
         // so a missing one leaves it null, read as 0.
         db.Exec("UPDATE USysTable4 SET Field9=99 WHERE Field1=" + std::to_string(p.standard));
       },
       {0, kUrlTypeNotFound, 1, 1}},
      {"no policy at all: no row", u"new.example",
       [](TestDatabase& db, const Policies&) { db.Exec("DELETE FROM USysTable9"); }, {}},
      {"a group but no default policy: list rows no longer match", u"site.example",
       [](TestDatabase& db, const Policies& p) {
         // The group still supplies a policy, so a row comes back with source 0 and policy 1. The
         // list row names that same policy and yet is not matched: the type stays not found and
         // the verdict reads 0.
         db.Exec("DELETE FROM USysTable9");
         db.AddUser(kUser, db.AddGroup(p.standard));
         db.AddListRow(u"site.example", 0, p.standard);
       },
       {0, kUrlTypeNotFound, 0, 1}},
      {"ties: the host's own cache row before its parent's", u"a.b",
       [](TestDatabase& db, const Policies&) {
         // The parent's row goes in first, so insertion order cannot explain the winner. The
         // host's own row gives 3; the parent's would give 12.
         db.AddCacheRow(u"b", kUrlTypeNotFound);
         db.AddCacheRow(u"a.b", kUrlTypeAllowed);
       },
       {3, kUrlTypeAllowed, 1, 1}},
      {"ties: the nearer parent first", u"a.b.c",
       [](TestDatabase& db, const Policies&) {
         // The nearer row wins even with the weaker answer: b.c gives 12, while c, cached as
         // allowed, would give 3.
         db.AddCacheRow(u"c", kUrlTypeAllowed);
         db.AddCacheRow(u"b.c", kUrlTypeNotFound);
       },
       {12, kUrlTypeNotFound, 1, 1}},
  };
  for (const auto& c : cases) {
    TestDatabase db;
    const Policies policies(db);
    c.setUp(db, policies);
    CSessionWrapper session = db.OpenSession();
    EXPECT_EQ(Reference(db, session, kUser, c.host), c.expected) << c.name;
    EXPECT_EQ(Production(db, session, kUser, c.host), c.expected) << c.name;
  }
}

TEST(UrlDecision, AQuoteInTheSidNeverReachesTheStatement) {
  TestDatabase db;
  const Policies policies(db);
  CSessionWrapper session = db.OpenSession();
  // No user has this sid, so both forms fall back to the default policy and give 24. The final
  // count is the one policy of the setup; had the DROP run, the table would be gone.
  const CString sid(u"S-1-5-21-1'); DROP TABLE USysTable4; --");
  EXPECT_EQ(Reference(db, session, sid, u"x.y").verdict, 24);
  EXPECT_EQ(Production(db, session, sid, u"x.y").verdict, 24);
  EXPECT_EQ(db.Count("USysTable4"), 1);
}

TEST(UrlDecision, HostListHasTheHostAndEachParent) {
  TestDatabase db;
  auto e = [&](const char16_t* h) { return CString::FromUtf8(db.Enc(h)); };
  EXPECT_EQ(MakeEncryptedDomainList(u"a.b.c", db.cipher()), e(u"a.b.c") + u"," + e(u"b.c") + u"," + e(u"c"));
  // A trailing dot stays on each name and does not add an empty parent.
  EXPECT_EQ(MakeEncryptedDomainList(u"a.b.", db.cipher()), e(u"a.b.") + u"," + e(u"b."));
  EXPECT_EQ(MakeEncryptedDomainList(u"localhost", db.cipher()), e(u"localhost"));
  EXPECT_EQ(MakeEncryptedDomainList(u"", db.cipher()), CString(u"''"));
}

TEST(UrlDecision, TheFilledTextBelongsToItsKeyMaterial) {
  UrlDecisionTextStore store;
  TestDatabase first;
  InitCheckAllowForKnownUrlSql(store, first.cipher());
  const CString once = MakeCheckAllowForKnownUrlSql(kUser, u"a.b", first.cipher());
  // While this pointer keeps the first texts alive, no other texts can be allocated at their
  // address, so the pointer comparisons below do tell them apart.
  const std::shared_ptr<const UrlDecisionTexts> filled = store.For(first.cipher());
  InitCheckAllowForKnownUrlSql(store, first.cipher());
  EXPECT_EQ(MakeCheckAllowForKnownUrlSql(kUser, u"a.b", first.cipher()), once) << "a second fill changes nothing";
  EXPECT_EQ(store.For(first.cipher()), filled) << "a second fill changes nothing";

  TestDatabase second(u"another password");
  const Policies policies(second);
  InitCheckAllowForKnownUrlSql(store, second.cipher());
  EXPECT_NE(store.For(second.cipher()), filled) << "filled anew for other keys";
  CSessionWrapper session = second.OpenSession();
  EXPECT_EQ(Reference(second, session, kUser, u"x.y").verdict, 24) << "the constants follow the keys";
  EXPECT_EQ(Production(second, session, kUser, u"x.y").verdict, 24);
  UrlDecision d;
  // This overload takes encrypted values without their quotes, so the first and last characters of
  // Enc's result are cut off. The hosts are the name itself, then its parent: x.y, y.
  ASSERT_TRUE(UrlDecisionQuery::Run(session, *store.For(second.cipher()),
                                    second.Enc(kUser).substr(1, second.Enc(kUser).size() - 2),
                                    {second.Enc(u"x.y").substr(1, second.Enc(u"x.y").size() - 2),
                                     second.Enc(u"y").substr(1, second.Enc(u"y").size() - 2)},
                                    &d));
  EXPECT_EQ(d.verdict, 24) << "the store's texts for the second keys";
}

TEST(UrlDecision, TextsHeldForOneKeyMaterialStayValidWhenAnotherFills) {
  UrlDecisionTextStore store;
  TestDatabase first;
  const Policies firstPolicies(first);
  // Only the first database has a row for x.y, so the two answer differently, 1 and 24, and a
  // mix-up of the texts would show.
  first.AddCacheRow(u"x.y", kUrlTypeBlocked);
  const std::shared_ptr<const UrlDecisionTexts> held = store.For(first.cipher());
  TestDatabase second(u"another password");
  const Policies secondPolicies(second);
  CSessionWrapper secondSession = second.OpenSession();
  auto encrypted = [](TestDatabase& db, const CString& plain) {
    return db.Enc(plain).substr(1, db.Enc(plain).size() - 2);
  };
  std::vector<std::string> secondHosts;
  for (const CString& h : HostAndParents(u"x.y")) secondHosts.push_back(encrypted(second, h));
  UrlDecision d;
  ASSERT_TRUE(
      UrlDecisionQuery::Run(secondSession, *store.For(second.cipher()), encrypted(second, kUser), secondHosts, &d));
  EXPECT_EQ(d.verdict, 24) << "the texts made for the second keys";

  std::vector<std::string> hosts;
  for (const CString& h : HostAndParents(u"x.y")) hosts.push_back(encrypted(first, h));
  CSessionWrapper session = first.OpenSession();
  // The texts in held were made with the first cipher, so the sid and the hosts have to be
  // encrypted with it too.
  ASSERT_TRUE(UrlDecisionQuery::Run(session, *held, encrypted(first, kUser), hosts, &d));
  EXPECT_EQ(d.verdict, 1) << "the held texts keep the constants of their keys";
  EXPECT_EQ(DecryptType(first.cipher(), d.type.c_str()), kUrlTypeBlocked);
}

TEST(UrlDecision, ManyParentDomainsAnswerAsInTheSystemStatement) {
  TestDatabase db;
  const Policies policies(db);
  CString host(u"top");
  // Each round puts a label in front, ending with l79 down to l0 before top: 81 names, counting
  // the parents.
  for (int i = 0; i < 80; ++i) host = CString::FromUtf8("l" + std::to_string(i) + ".") + host;
  db.AddListRow(u"top", 0, policies.standard);
  // The list allows top, the cache blocks a name nearer to the host. The blocked type wins, so an
  // allowing list row does not outrank a blocking cache row.
  db.AddCacheRow(u"l2.l1.l0.top", kUrlTypeBlocked);
  CSessionWrapper session = db.OpenSession();
  EXPECT_EQ(Production(db, session, kUser, host), Reference(db, session, kUser, host));
  EXPECT_EQ(Production(db, session, kUser, host).type, kUrlTypeBlocked);
}

// More labels than the engine allows terms in a compound statement made the decision fail
// ("too many terms in compound SELECT"); the domains a list names must still count.
TEST(UrlDecision, AHostOfManyLabelsIsDecidedByItsListedDomain) {
  TestDatabase db;
  const Policies policies(db);
  std::u16string many;
  // 600 labels before example.com make 602 names, above the 500 terms SQLite takes in a compound
  // SELECT by default. The listed name is the last but one, so a chain cut after the first few
  // hundred would miss it.
  for (int i = 0; i < 600; ++i) many += u"a.";
  const CString host(many + u"example.com");
  db.AddListRow(u"example.com", kUrlTypeBlocked, policies.standard);
  CSessionWrapper session = db.OpenSession();
  const Answer production = Production(db, session, kUser, host);
  EXPECT_EQ(production.type, kUrlTypeBlocked);
  EXPECT_EQ(production, Reference(db, session, kUser, host));
}

// Every new host count made a statement text that was kept for good.
TEST(UrlDecision, NoStatementIsMadeForMoreHostsThanAHostListHolds) {
  TestDatabase db;
  const Policies policies(db);
  CSessionWrapper session = db.OpenSession();
  // One name repeated will do, since it is the count that is refused. The list of exactly
  // kMaxHostListEntries below must still run.
  const std::vector<std::string> hosts(kMaxHostListEntries + 1, db.Enc(u"x").substr(1, db.Enc(u"x").size() - 2));
  const std::string sid = db.Enc(kUser).substr(1, db.Enc(kUser).size() - 2);
  UrlDecision d;
  EXPECT_THROW(UrlDecisionQuery::Run(session, db.cipher(), sid, hosts, &d), QEB::OLEDB::ExceptionDB);
  const std::vector<std::string> most(kMaxHostListEntries, hosts.front());
  EXPECT_TRUE(UrlDecisionQuery::Run(session, db.cipher(), sid, most, &d));
  EXPECT_EQ(d.verdict, 24);
}

TEST(UrlDecision, ProductionStatementsLookUpIndexes) {
  TestDatabase db;
  const Policies policies(db);
  // All 200 list rows belong to one policy, so a lookup by policy alone would read each of them.
  for (int i = 0; i < 200; ++i) {
    db.AddCacheRow(CString::FromUtf8("host" + std::to_string(i) + ".example"), kUrlTypeAllowed);
    db.AddListRow(CString::FromUtf8("list" + std::to_string(i) + ".example"), 0, policies.standard);
    db.AddUser(CString::FromUtf8("S-1-5-21-1-1-1-" + std::to_string(i)), db.AddGroup(policies.standard));
  }
  // Gives the planner the real row counts; without them it plans from built-in estimates.
  db.Exec("ANALYZE");
  CSessionWrapper session = db.OpenSession();
  auto plan = [&](const CString& statement) {
    const std::string sql = "EXPLAIN QUERY PLAN " + statement.ToUtf8();
    sqlite3_stmt* stmt = nullptr;
    // ASSERT_EQ cannot be used in a lambda that returns a value. After a failed prepare stmt is
    // null, sqlite3_step returns an error, the text stays empty and the searches for the wanted
    // index lines fail as well.
    EXPECT_EQ(sqlite3_prepare_v2(session.session->handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    std::string text;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      text += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3))) + "\n";
    }
    sqlite3_finalize(stmt);
    return text;
  };
  const std::string candidates = plan(UrlDecisionQuery::CandidatesText(db.cipher(), 4));
  const std::string facts = plan(UrlDecisionQuery::UserFactsText(db.cipher()));
  // No full scan of the cache, the lists or the users, and no temporary table.
  for (const std::string& text : {candidates, facts}) {
    for (const char* bad : {"SCAN T15", "SCAN T17", "SCAN T16", "SCAN USysTable15", "SCAN USysTable17",
                            "SCAN USysTable10", "SCAN USysTable16", "USING INDEX USysTable17_Field6", "MATERIALIZE",
                            "TEMP B-TREE", "BLOOM", "LIST SUBQUERY"}) {
      EXPECT_EQ(text.find(bad), std::string::npos) << bad << " in\n" << text;
    }
  }
  EXPECT_NE(candidates.find("SEARCH T17 USING INDEX USysTable17_Field2 (Field2=? AND Field6=?)"), std::string::npos)
      << candidates;
  EXPECT_NE(candidates.find("SEARCH T15 USING INDEX USysTable15_Field2 (Field2=?)"), std::string::npos) << candidates;
  EXPECT_NE(candidates.find("SEARCH T16 USING COVERING INDEX USysTable16_Field1 (Field1=?)"), std::string::npos)
      << candidates;
  EXPECT_NE(facts.find("USING INDEX USysTable10_Field2 (Field2=?)"), std::string::npos) << facts;
}

// Both forms on many generated databases: every host and user must get the same row.
TEST(UrlDecision, ProductionAgreesWithTheSystemStatementOnGeneratedDatabases) {
  // The names from x.a.example.com up to com form one chain, so a row drawn for one of them also
  // bears on the hosts beneath it. The empty name and the trailing dot try the edges of the walk
  // through the parents.
  const std::vector<CString> hosts = {u"a.example.com", u"example.com", u"com", u"b.example.com", u"x.a.example.com",
                                      u"other.net", u"net", u"solo", u"", u"a.example.com."};
  const std::vector<CString> sids = {u"S-1-5-21-9-9-9-1001", u"S-1-5-21-9-9-9-1002", u"S-1-5-21-9-9-9-1003",
                                     u"S-1-5-21-9-9-9-1004", u"S-1-5-18"};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    // A fixed seed repeats the same draws, so the seed in a failure message is enough to build
    // that database again.
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    TestDatabase db;
    std::vector<int64_t> actions;
    for (int i = 0; i < 4; ++i) actions.push_back(db.AddAction(pick(2) == 1, pick(2) == 1));
    auto action = [&] { return pick(10) == 0 ? int64_t{99} : actions[pick(4)]; };  // now and then a missing one
    std::vector<int64_t> policies;
    for (int i = 0; i < 3; ++i) policies.push_back(db.AddPolicy(action(), action(), action()));
    if (pick(6) != 0) db.SetDefaultPolicy(policies[pick(3)]);
    std::vector<int64_t> groups;
    for (int i = 0; i < 2; ++i) groups.push_back(db.AddGroup(policies[pick(3)]));
    // The last sid is left out and has no user row under any seed: it gets the default policy, or
    // no row where there is none.
    for (size_t i = 0; i + 1 < sids.size(); ++i) {
      if (pick(3) != 0) db.AddUser(sids[i], pick(4) == 0 ? 55 : groups[pick(2)]);  // some name no group
    }
    std::vector<int64_t> categories;
    for (int i = 0; i < 4; ++i) categories.push_back(db.AddCategory(100 + i));
    for (const int64_t p : policies) {
      for (const int64_t c : categories) {
        if (pick(2) == 0) db.ListCategory(p, c);
      }
    }
    const int32_t types[] = {kUrlTypeBlocked, kUrlTypeAllowed, kUrlTypeConfidence, kUrlTypeNotFound,
                             kUrlTypeCategorised};
    for (const CString& h : hosts) {
      if (pick(2) == 0) {
        const int32_t type = types[pick(5)];
        if (type == kUrlTypeCategorised || type == kUrlTypeConfidence) {
          const int n = pick(3);
          if (n == 0) db.AddCacheRow(h, type);
          else if (n == 1) db.AddCacheRow(h, type, {categories[pick(4)]});
          else db.AddCacheRow(h, type, {categories[pick(4)], categories[pick(4)] + 50});  // one not in the catalogue
        } else {
          db.AddCacheRow(h, type);
        }
      }
      // The policy is drawn as well, so a row may belong to another policy than the user's and
      // then must not count.
      if (pick(3) == 0) db.AddListRow(h, pick(2) == 0 ? -1 : 0, policies[pick(3)]);
    }
    CSessionWrapper session = db.OpenSession();
    for (const CString& sid : sids) {
      for (const CString& h : hosts) {
        ASSERT_EQ(Production(db, session, sid, h), Reference(db, session, sid, h))
            << "seed " << seed << " sid " << sid << " host '" << h << "'";
      }
    }
    for (const CString& h : hosts) {
      for (const CString& sid : sids) {
        // SystemCategories takes no sid: a host's categories must be the same for each user to
        // whom a policy applies. Users without a row are passed over.
        if (const auto decided = DecidedCategories(db, session, sid, h)) {
          ASSERT_EQ(*decided, SystemCategories(db, session, h)) << "seed " << seed << " host " << h;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The best candidate's id and type are read back from its rank text as the system's
// statement reads them, also for ids that do not fit the rank's ten digits.
TEST(UrlDecision, TheRankReadsBackAsTheEnginesSubstrAndCast) {
  TestDatabase db;
  CSessionWrapper session = db.OpenSession();
  sqlite3_stmt* stmt = nullptr;
  // Parameter 1 is the finished key, 2 to 5 are its parts. In the key the id takes characters 7 to
  // 16 and the type starts at 18, which the two substr calls rely on.
  ASSERT_EQ(sqlite3_prepare_v2(session.session->handle(),
                               "SELECT CAST(substr(?1,7,10) AS INTEGER)-1, substr(?1,18), "
                               "printf('%d|%03d|%010d|%s', ?2, ?3, ?4, ?5)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  // Wider ids spill over: 12345678901 reads back as 1234567890 - 1 = 1234567889 and its type as
  // "|long id", as the separator has moved to character 18. -5 is padded to -000000005 and gives
  // -6. RankedRowId and RankedType must repeat this, not correct it.
  const struct {
    int ord, rank;
    int64_t idPlusOne;
    const char* type;
  } cases[] = {
      {0, 0, 1, "AbC+/="},        {2, 7, 123456, "x"},           {3, 0, 0, "t"},
      {1, 127, 9999999999, "y"},  {2, 3, 12345678901, "long id"}, {2, 3, -5, "negative"},
      {2, 3, -1234567890, "n"},   {0, 1, 2, ""},                  {2, 0, 42, "\xc3\xa9\xe2\x82\xac multi"},
  };
  for (const auto& c : cases) {
    sqlite3_reset(stmt);
    sqlite3_bind_int(stmt, 2, c.ord);
    sqlite3_bind_int(stmt, 3, c.rank);
    sqlite3_bind_int64(stmt, 4, c.idPlusOne);
    sqlite3_bind_text(stmt, 5, c.type, -1, SQLITE_STATIC);
    // First the key as the engine prints it, then what it reads back from it.
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // Copied before the reset, which ends the life of the column's text. SQLite refuses to bind to
    // a stepped statement until it is reset.
    const std::string key(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
    sqlite3_reset(stmt);
    // Bindings outlast sqlite3_reset, so the first step of the next round still reads this key
    // when the string is gone; SQLITE_TRANSIENT makes SQLite keep its own copy.
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(RankedRowId(key), sqlite3_column_int64(stmt, 0)) << key;
    EXPECT_EQ(RankedType(key), std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)))) << key;
  }
  sqlite3_finalize(stmt);
}

}  // namespace
