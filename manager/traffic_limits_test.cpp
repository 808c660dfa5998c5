// ITrafficLimit: one row per policy and period, written in one transaction, so that two
// processes putting the same limit at once leave one row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/settings_session_fixture.h"
#include "testing/child_process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::Handshake;
using testing_support::SettingsSession;

// A value none of the tests stores, so an output that a failed read wrote to is noticed.
constexpr ULONG kUntouched = 0xABCDEF01;

// Starts each test with one stored policy current, so that PutLimit has a policy to write for.
// Rows counts only that policy's limits, whatever their period.
class TrafficLimits : public SettingsSession {
 protected:
  void SetUp() override {
    SettingsSession::SetUp();
    policyId_ = PolicyId(StorePolicy(u"Limited"));
  }
  ITrafficLimit* limits() { return static_cast<ITrafficLimit*>(&object()); }
  int64_t Rows() { return db_.Count("USysTable28 WHERE Field2=" + std::to_string(policyId_)); }

  int32_t policyId_ = 0;
};

TEST_F(TrafficLimits, APeriodHasOneRowThatAPutChanges) {
  ASSERT_EQ(limits()->PutLimit(Month, 1000, 500), S_OK);
  EXPECT_EQ(Rows(), 1);
  // The second put finds the row of the first and updates it; both limits are replaced, and the
  // outgoing 0 is stored like any other value.
  ASSERT_EQ(limits()->PutLimit(Month, 2000, 0), S_OK);
  EXPECT_EQ(Rows(), 1);
  ULONG in = 0, out = 0;
  ASSERT_EQ(limits()->GetLimit(Month, &in, &out), S_OK);
  EXPECT_EQ(in, 2000u);
  EXPECT_EQ(out, 0u);

  // The largest ULONG is kept as the int32_t -1 and cast back on reading, so no bit is lost. The
  // three periods get different values, so a lookup that mixed them up would fail below.
  ASSERT_EQ(limits()->PutLimit(Days, 0xFFFFFFFF, 7), S_OK);
  ASSERT_EQ(limits()->PutLimit(Week, 3, 4), S_OK);
  EXPECT_EQ(Rows(), 3);
  ASSERT_EQ(limits()->GetLimit(Days, &in, &out), S_OK);
  EXPECT_EQ(in, 0xFFFFFFFFu) << "all 32 bits";
  EXPECT_EQ(out, 7u);
  ASSERT_EQ(limits()->GetLimit(Week, &in, &out), S_OK);
  EXPECT_EQ(in, 3u);
  EXPECT_EQ(out, 4u);
}

TEST_F(TrafficLimits, APeriodWithoutARowAnswersBadValuesAndLeavesTheOutputs) {
  ULONG in = kUntouched, out = kUntouched;
  EXPECT_EQ(limits()->GetLimit(Week, &in, &out), DB_E_BADVALUES);
  EXPECT_EQ(in, kUntouched);
  EXPECT_EQ(out, kUntouched);
  // The pointers are checked before the lookup, so this is E_POINTER and not DB_E_BADVALUES,
  // although the period has no row.
  EXPECT_EQ(limits()->GetLimit(Week, nullptr, &out), E_POINTER);
}

// A period outside the enumeration was refused; it is kept and read back as it came.
TEST_F(TrafficLimits, APeriodOutsideTheEnumerationIsKeptAndReadBack) {
  for (int type : {0, 4, -1}) {
    const auto period = static_cast<LimitsType>(type);
    // The limits become 10, 14 and 9 for the periods 0, 4 and -1, so each read proves that it
    // found its own row.
    ASSERT_EQ(limits()->PutLimit(period, static_cast<ULONG>(10 + type), 7), S_OK) << type;
    ULONG in = kUntouched, out = kUntouched;
    ASSERT_EQ(limits()->GetLimit(period, &in, &out), S_OK) << type;
    EXPECT_EQ(in, static_cast<ULONG>(10 + type));
    EXPECT_EQ(out, 7u);
  }
  EXPECT_EQ(Rows(), 3);
  ULONG in = kUntouched, out = kUntouched;
  EXPECT_EQ(limits()->GetLimit(Days, &in, &out), DB_E_BADVALUES) << "no period of the enumeration was written";
}

TEST_F(TrafficLimits, NoStoredPolicyIsRefused) {
  ComPtr<IManager2> other = OtherManager();
  EXPECT_EQ(static_cast<ITrafficLimit*>(static_cast<CManager*>(other.get()))->PutLimit(Days, 1, 1), E_FAIL)
      << "no policy is current";
  // The put is refused before its transaction begins, so the table has no row under any policy id.
  EXPECT_EQ(db_.Count("USysTable28"), 0);
}

// Without one transaction around the lookup and the insert, both processes could find no row and
// each insert one. Forty policies give the two processes forty chances to meet.
TEST_F(TrafficLimits, TwoProcessesPuttingTheSameLimitLeaveOneRow) {
  constexpr int kPolicies = 40;
  std::vector<GUID> guids;
  for (int i = 0; i < kPolicies; ++i) guids.push_back(StorePolicy(u"Raced"));
  // Runs in each child. The manager is created before the ready signal, so the logins are over
  // when the race starts. The result is the child's exit code, and 2 to 5 tell which step failed.
  const auto putAll = [&](Handshake& ready, Handshake& go) {
    ComPtr<IManager2> manager = OtherManager();
    ready.Send();
    if (!go.Receive()) return 2;
    for (const GUID& guid : guids) {
      IPolicy* policy = nullptr;
      if (manager->GetPolicy(guid, &policy) != S_OK) return 3;
      ITrafficLimit* limit = nullptr;
      if (policy->get_TrafficLimit(&limit) != S_OK) return 4;
      const HRESULT hr = limit->PutLimit(Month, 100, 200);
      // Released before the result is looked at, so a failed put leaves no reference behind.
      limit->Release();
      policy->Release();
      if (hr != S_OK) return 5;
    }
    return 0;
  };
  Handshake readyA, readyB, goA, goB;
  ChildProcess a([&] { return putAll(readyA, goA); });
  ChildProcess b([&] { return putAll(readyB, goB); });
  // Both children must be ready before either is let go; otherwise the first could finish its puts
  // before the second begins.
  ASSERT_TRUE(readyA.Receive());
  ASSERT_TRUE(readyB.Receive());
  goA.Send();
  goB.Send();
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  // Whichever process came second for a policy must have updated the row of the first, so exactly
  // one is left.
  for (const GUID& guid : guids) {
    EXPECT_EQ(db_.Count("USysTable28 WHERE Field2=" + std::to_string(PolicyId(guid))), 1);
  }
}

}  // namespace
