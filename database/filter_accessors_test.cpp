/*
 * Runs the filter's read-only views on a small test database and compares their rows with what was
 * inserted. Each test fills the tables with plain SQL, opens a record set on a view, and collects
 * its decrypted rows as texts. For the per-policy lists, the separate counting functions are
 * called on the same data, since a view and its count are different statements that have to be
 * kept in step by hand. Where the two differ by design, as for file types that no longer exist,
 * the test pins down the difference.
 */
#include "database/filter_accessors.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "database/filter_queries.h"
#include "testing/database_fixture.h"

namespace {

using namespace QEB::OLEDB;
using testing_support::TestDatabase;

// Every row of a set, each read as a text.
template <class A>
std::multiset<std::u16string> Rows(OLEDBCryptoRecordSet<A>& set, const std::function<std::u16string(A&)>& read,
                                   bool fromFirst = true) {
  // A multiset, because the statements have no ORDER BY, and because repeated rows matter: two
  // users of one policy must give two equal entries.
  std::multiset<std::u16string> rows;
  // With fromFirst false the set must already stand on a row, as after a successful Requery. The
  // current row is then read before the first move, which is why callers assert the Requery.
  for (bool more = fromFirst ? set.MoveFirst() : true; more; more = set.MoveNext() == S_OK) rows.insert(read(set));
  return rows;
}

class FilterViews : public ::testing::Test {
 protected:
  std::u16string Text(const char* cipherText) { return db_.cipher().DecryptStr(cipherText).str(); }
  std::u16string Number(const char* cipherText) {
    return CString::FromUtf8(std::to_string(db_.DecInt(cipherText))).str();
  }

  TestDatabase db_;
  CSessionWrapper session_ = db_.OpenSession();
};

TEST_F(FilterViews, StandbyAndUserRowsComeOncePerUserOfTheView) {
  // Two groups share the first policy and one has the second, so the view repeats the first
  // policy's settings for each of its two users.
  const int64_t shared = db_.AddPolicy(1, 1, 1), alone = db_.AddPolicy(1, 1, 1);
  db_.Exec("UPDATE USysTable4 SET Field20=" + db_.EncShort(1) + ",Field21=" + db_.EncDouble(0.75) +
           " WHERE Field1=" + std::to_string(shared));
  db_.Exec("UPDATE USysTable4 SET Field20=" + db_.EncShort(2) + ",Field21=" + db_.EncDouble(0.5) +
           " WHERE Field1=" + std::to_string(alone));
  const int64_t g1 = db_.AddGroup(shared), g2 = db_.AddGroup(shared), g3 = db_.AddGroup(alone);
  db_.AddUser(u"S-1-5-21-1", g1);
  db_.AddUser(u"S-1-5-21-2", g2);
  db_.AddUser(u"S-1-5-21-3", g3);
  db_.AddUser(u"S-1-5-21-4", g3 + 10);  // a group that is gone: not in the view

  OLEDBCryptoRecordSet<CPolicyNearStandbyPCAccessor> standby(&session_, &db_.cipher());
  const auto modes = Rows<CPolicyNearStandbyPCAccessor>(standby, [&](auto& s) {
    // std::to_string prints six decimals, and 0.75 and 0.5 are exact in binary, so the expected
    // texts are stable. As times of day they are 18:00 and 12:00.
    return CString::FromUtf8(std::to_string(db_.DecShort(s.standbyMode.value)) + "@" +
                             std::to_string(db_.DecDouble(s.standbyTime.value)))
        .str();
  });
  EXPECT_EQ(modes, (std::multiset<std::u16string>{u"1@0.750000", u"1@0.750000", u"2@0.500000"}));

  OLEDBCryptoRecordSet<CShortUserAccessor> users(&session_, &db_.cipher());
  // This view reads USysTable10 directly and not through USysView1, so the user whose group is
  // gone counts here: four rows against three above.
  EXPECT_EQ(Rows<CShortUserAccessor>(users, [&](auto& u) { return Text(u.sid.value); }).size(), 4u)
      << "every user row";
  ASSERT_TRUE(users.Requery(2));
  EXPECT_EQ(Text(users.sid.value), u"S-1-5-21-2");
}

TEST_F(FilterViews, PerPolicyListsGiveWhatThePolicyDoesNotNameAndAgreeWithTheCounts) {
  const int64_t policy = db_.AddPolicy(1, 1, 1), bare = db_.AddPolicy(1, 1, 1);
  const auto id = static_cast<int32_t>(policy), bareId = static_cast<int32_t>(bare);
  // Extensions .exe, .zip, .mp3; the policy names .zip.
  for (const char16_t* e : {u"exe", u"zip", u"mp3"}) {
    db_.Exec("INSERT INTO USysTable20 (Field2,Field3,Field4) VALUES(1," + db_.Enc(e) + ",0)");
  }
  // The 2 is the identity of .zip, the second row put into an empty table. Adding an extension
  // before it would shift the meaning of this link; the port link below relies on the same
  // numbering.
  db_.Exec("INSERT INTO USysTable21 (Field1,Field2) VALUES(" + std::to_string(policy) + ",2)");
  // Terms of categories 1 and 2; the policy lists category 2.
  db_.Exec("INSERT INTO USysTable8 (Field2,Field3) VALUES(" + db_.Enc(u"casino") + ",1),(" + db_.Enc(u"poker") +
           ",1),(" + db_.Enc(u"news") + ",2)");
  // Terms are left out by category, not one by one: listing category 2 removes "news" and keeps
  // both terms of category 1.
  db_.ListCategory(policy, 2);
  // Ports 80, 443, 8080; the policy names 443.
  for (int32_t port : {80, 443, 8080}) db_.Exec("INSERT INTO USysTable22 (Field2,Field3,Field4) VALUES(" + db_.EncInt(port) + ",0,0)");
  db_.Exec("INSERT INTO USysTable23 (Field1,Field2) VALUES(" + std::to_string(policy) + ",2)");

  OLEDBCryptoRecordSet<CExtensionSmallAccessor> extensions(&session_, &db_.cipher());
  const auto extension = [&](auto& e) { return Text(e.extension.value); };
  EXPECT_EQ(Rows<CExtensionSmallAccessor>(extensions, extension).size(), 3u) << "the default text: all";
  ASSERT_TRUE(extensions.Requery(id));
  EXPECT_EQ(Rows<CExtensionSmallAccessor>(extensions, extension, false), (std::multiset<std::u16string>{u"exe", u"mp3"}));
  // With no list rows the subselect is empty, and NOT IN an empty set holds for every row, so the
  // whole catalogue comes back.
  ASSERT_TRUE(extensions.Requery(bareId));
  EXPECT_EQ(Rows<CExtensionSmallAccessor>(extensions, extension, false).size(), 3u);

  OLEDBCryptoRecordSet<CTermsNameAccessor> terms(&session_, &db_.cipher());
  const auto term = [&](auto& t) { return Text(t.term.value); };
  EXPECT_EQ(Rows<CTermsNameAccessor>(terms, term).size(), 3u) << "opened for no policy";
  ASSERT_TRUE(terms.Requery(id));
  EXPECT_EQ(Rows<CTermsNameAccessor>(terms, term, false), (std::multiset<std::u16string>{u"casino", u"poker"}));

  OLEDBCryptoRecordSet<CServicePortsSmallAccessor> ports(&session_, &db_.cipher());
  const auto port = [&](auto& p) { return Number(p.port.value); };
  ASSERT_TRUE(ports.Requery(id));
  EXPECT_EQ(Rows<CServicePortsSmallAccessor>(ports, port, false), (std::multiset<std::u16string>{u"80", u"8080"}));
  ASSERT_TRUE(ports.Requery(bareId));
  EXPECT_EQ(Rows<CServicePortsSmallAccessor>(ports, port, false).size(), 3u);

  struct Case {
    int32_t policy, extensions, terms;
  };
  for (const Case c : {Case{id, 2, 2}, Case{bareId, 3, 3}}) {
    EXPECT_EQ(CountExtensionsOfPolicy(c.policy, session_), c.extensions);
    EXPECT_EQ(CountTermsOfPolicy(c.policy, session_), c.terms);
  }
}

TEST_F(FilterViews, FileTypesOfAPolicyLeaveOutTypesThatAreGone) {
  const int64_t policy = db_.AddPolicy(1, 1, 1);
  const auto id = static_cast<int32_t>(policy);
  db_.Exec("INSERT INTO USysTable19 (Field2,Field3) VALUES(0," + db_.EncInt(7) + "),(0," + db_.EncInt(8) + ")");
  // Types 1 and 2 exist, 9 does not. The view joins USysTable19 and so yields two rows, whereas
  // the count looks at USysTable31 alone and yields three.
  db_.Exec("INSERT INTO USysTable31 (Field1,Field2,Field3) VALUES(" + std::to_string(policy) + ",1," + db_.EncInt(1) +
           "),(" + std::to_string(policy) + ",2," + db_.EncInt(0) + "),(" + std::to_string(policy) + ",9," +
           db_.EncInt(1) + ")");

  OLEDBCryptoRecordSet<CFileTypesAndContentInPolicyAccessor> types(&session_, &db_.cipher());
  EXPECT_FALSE(types.MoveFirst()) << "opened for no policy";
  ASSERT_TRUE(types.Requery(id));
  const auto rows = Rows<CFileTypesAndContentInPolicyAccessor>(
      types, [&](auto& t) { return Number(t.contentType.value) + u"/" + Number(t.block.value); }, false);
  EXPECT_EQ(rows, (std::multiset<std::u16string>{u"7/1", u"8/0"}));
  EXPECT_EQ(CountFileTypesOfPolicy(id, session_), 3) << "the count takes the row whose type is gone";
  EXPECT_EQ(CountFileTypesOfPolicy(id + 1, session_), 0);
}

}  // namespace
