/*
 * Checks events within one process and across processes, with child processes that find an event
 * by its name rather than by an inherited handle, so that they count as holders of their own.
 * Children report through their exit code, where 0 is success and other values mark the step that
 * failed, and handshakes put the steps of parent and child in order. Several tests share the same
 * two names, so a test must close its handles before the next one: a handle left open would make
 * the next create join the old event and its state.
 */
#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/hresult.h"
#include "platform/last_error.h"
#include "testing/child_process.h"

namespace {

using testing_support::ChildProcess;
using testing_support::Handshake;

// Long enough for any machine to deliver a wake-up; only reached when a test fails.
constexpr DWORD kPatienceMs = 10000;

// The prefix places this name in the machine-wide namespace; the next one has none and is kept
// apart by effective uid.
constexpr const char16_t* kGlobalName = u"Global\\333904BA-30D6-4c7f-932A-EA0575901911";
constexpr const char16_t* kSessionName = u"59F356BC-13B6-4ca1-9C4E-5D391AFDEDE0";

// The body of a child that opens the event `name`, says so, and waits for it up to
// `milliseconds`; it ends with 0 when woken, after telling `woken` when given.
std::function<int()> Waiter(const char16_t* name, Handshake& ready, DWORD milliseconds = kPatienceMs,
                            Handshake* woken = nullptr) {
  // `ready` and `woken` are held by reference or pointer, so they must outlive the child that runs
  // this body.
  return [name, &ready, milliseconds, woken] {
    HANDLE mine = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (mine == nullptr) return 2;
    // Sent after the open and before the wait, so the receiver knows the event is held, not that
    // the child is asleep. A set that comes in between is not lost, because the signalled state
    // stays until a wait takes it.
    ready.Send();
    if (WaitForSingleObject(mine, milliseconds) != WAIT_OBJECT_0) return 1;
    if (woken != nullptr) woken->Send();
    return 0;
  };
}

TEST(Event, UnnamedEventsResetAsCreated) {
  struct Case {
    BOOL manualReset;
    DWORD secondWait;
  };
  // The first successful wait clears an auto-reset event, so a second one times out; a
  // manual-reset event satisfies both.
  for (const Case c : {Case{TRUE, WAIT_OBJECT_0}, Case{FALSE, WAIT_TIMEOUT}}) {
    SCOPED_TRACE(c.manualReset ? "manual reset" : "auto reset");
    HANDLE e = CreateEventW(nullptr, c.manualReset, FALSE, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait);
    ASSERT_TRUE(SetEvent(e));
    ASSERT_TRUE(ResetEvent(e));
    // Taken before the wait computes its own deadline, so the measured time cannot fall below 30
    // ms. No upper bound is checked, as a loaded machine may return late.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e, 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_TRUE(CloseHandle(e));
    // Closing erases the table entry, and handle values only count upwards, so the stale value
    // does not match a later event.
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(e));
  }
  // An empty name is treated like a null one, and the initial state alone satisfies the wait.
  HANDLE signalled = CreateEventW(nullptr, FALSE, TRUE, u"");
  EXPECT_EQ(WaitForSingleObject(signalled, 0), WAIT_OBJECT_0);
  CloseHandle(signalled);
}

TEST(Event, CreatingAnExistingNameOpensTheSameEvent) {
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, kGlobalName);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Both flags are the opposite of the creator's, so either one taking effect would show in the
  // waits below.
  HANDLE second = CreateEventW(nullptr, FALSE, TRUE, kGlobalName);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "opening an event changed its state";
  ASSERT_TRUE(SetEvent(first));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0) << "the creator's manual reset was lost";

  // Without the prefix the name belongs to the user's own namespace: another event.
  HANDLE session = CreateEventW(nullptr, TRUE, FALSE, u"333904BA-30D6-4c7f-932A-EA0575901911");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The global event is set at this point, so a timeout here shows that the two do not share
  // state.
  EXPECT_EQ(WaitForSingleObject(session, 0), WAIT_TIMEOUT);

  HANDLE waitOnly = OpenEventW(SYNCHRONIZE, FALSE, kGlobalName);
  ASSERT_NE(waitOnly, nullptr);
  EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
  // The access asked for at open is stored with the handle: SYNCHRONIZE permits the wait above but
  // not a change of state.
  EXPECT_FALSE(ResetEvent(waitOnly));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  for (HANDLE h : {first, second, session, waitOnly}) EXPECT_TRUE(CloseHandle(h));
}

TEST(Event, RefusesNamesItCannotPlace) {
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Global\\"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  // Plain characters are kept one for one, so 300 of them exceed the limit of 250 even before the
  // scope prefix is added.
  const std::u16string tooLong(300, u'x');
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
  // Any other text is a name, slashes and dots included.
  HANDLE odd = CreateEventW(nullptr, TRUE, FALSE, u"../a/b\\c \u0436");
  // Characters outside letters, digits, '-', '_' and '.' become '%' and four hex digits, so "../a"
  // turns into "..%002fa" and no slash of the event name reaches the object's path.
  ASSERT_NE(odd, nullptr);
  HANDLE again = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"../a/b\\c \u0436");
  EXPECT_NE(again, nullptr);
  // Slash and backslash escape differently, %002f against %005c, so this is another name.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"../a/b/c \u0436"), nullptr);
  CloseHandle(again);
  CloseHandle(odd);
}

TEST(Event, SetInOneProcessWakesWaiterInAnother) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, kGlobalName);
  ASSERT_NE(e, nullptr);
  Handshake ready;
  ChildProcess child(Waiter(kGlobalName, ready));
  ASSERT_TRUE(ready.Receive());
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(child.Wait(), 0);
  CloseHandle(e);
}

TEST(Event, ManualResetStaysSetUntilReset) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, kGlobalName);
  ASSERT_NE(e, nullptr);
  ChildProcess child([] {
    HANDLE mine = OpenEventW(EVENT_MODIFY_STATE, FALSE, kGlobalName);
    return mine != nullptr && SetEvent(mine) ? 0 : 1;
  });
  // The child ends without resetting the event; the state lives in the shared object, which this
  // process still holds.
  ASSERT_EQ(child.Wait(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(e, kPatienceMs), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, AutoResetSessionEventWakesOneWaiterPerSet) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, kSessionName);
  ASSERT_NE(e, nullptr);
  Handshake ready, woken;
  ChildProcess a(Waiter(kSessionName, ready, kPatienceMs, &woken)), b(Waiter(kSessionName, ready, kPatienceMs, &woken));
  ASSERT_TRUE(ready.Receive());
  ASSERT_TRUE(ready.Receive());
  ASSERT_TRUE(SetEvent(e));
  // The first wake-up must be confirmed before the second set. The signalled state is a flag, not
  // a count, so two sets in a row could merge into one and leave a waiter asleep.
  ASSERT_TRUE(woken.Receive());
  ASSERT_TRUE(SetEvent(e));
  ASSERT_TRUE(woken.Receive());
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  // Two sets, two wake-ups: had one set woken both, the second would still be pending.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, ExistsOnlyWhileSomeProcessHoldsIt) {
  Handshake created, opened;
  ChildProcess child([&] {
    HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, kGlobalName);
    if (mine == nullptr) return 2;
    created.Send();
    // Keeps the child's handle open until the parent has its own; otherwise the child's close
    // would be the last and remove the name.
    if (!opened.Receive()) return 3;
    return CloseHandle(mine) ? 0 : 1;
  });
  ASSERT_TRUE(created.Receive());
  HANDLE e = OpenEventW(EVENT_ALL_ACCESS, FALSE, kGlobalName);
  ASSERT_NE(e, nullptr);
  opened.Send();
  ASSERT_EQ(child.Wait(), 0);
  ASSERT_TRUE(SetEvent(e)) << "the creator's close removed an event still held here";
  // Opening by name again shows that the name still leads to the event that was just set.
  HANDLE again = OpenEventW(EVENT_ALL_ACCESS, FALSE, kGlobalName);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
  CloseHandle(again);
  CloseHandle(e);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, kGlobalName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Event, HandlesOfADeadProcessDoNotKeepTheEventAlive) {
  // The only holder dies with its handle open: the event is gone.
  ChildProcess creator([] {
    // Created signalled, so that state carried over into the unsignalled event made below would be
    // noticed.
    HANDLE mine = CreateEventW(nullptr, TRUE, TRUE, kGlobalName);
    return mine != nullptr ? 0 : 1;
  });
  ASSERT_EQ(creator.Wait(), 0);
  // The open still finds the object, drops its dead holder, counts no handles left and removes the
  // name before it reports the event missing.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, kGlobalName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, kGlobalName);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT) << "the dead creator's state survived";

  // A second holder dies: this process's close still removes the event.
  ChildProcess opener([] { return OpenEventW(SYNCHRONIZE, FALSE, kGlobalName) != nullptr ? 0 : 1; });
  ASSERT_EQ(opener.Wait(), 0);
  // The close takes out this process's count and then drops the dead opener, which brings the
  // total to zero.
  CloseHandle(fresh);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, kGlobalName), nullptr);
}

TEST(Event, WaiterKilledWhileWaitingDoesNotBlockOthers) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, kSessionName);
  ASSERT_NE(e, nullptr);
  Handshake ready;
  ChildProcess victim(Waiter(kSessionName, ready, INFINITE));
  ASSERT_TRUE(ready.Receive());
  kill(victim.pid(), SIGKILL);
  // Waiting for the end of the victim before the set keeps it from taking the only signal itself.
  EXPECT_EQ(victim.Wait(), -1);
  ASSERT_TRUE(SetEvent(e));
  ChildProcess survivor([] {
    HANDLE mine = OpenEventW(SYNCHRONIZE, FALSE, kSessionName);
    return mine != nullptr && WaitForSingleObject(mine, kPatienceMs) == WAIT_OBJECT_0 ? 0 : 1;
  });
  EXPECT_EQ(survivor.Wait(), 0);
  // The survivor's wait used up the single set.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, ObjectModeDecidesWhetherAnotherAccountMayOpen) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  // Mode 0666 admits other accounts, while the null attributes below give the default mode, 0600.
  SECURITY_DESCRIPTOR shared{0666};
  SECURITY_ATTRIBUTES sa;
  sa.lpSecurityDescriptor = &shared;
  HANDLE open = CreateEventW(&sa, TRUE, FALSE, u"Global\\shared");
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, u"Global\\private");
  HANDLE session = CreateEventW(&sa, TRUE, FALSE, u"mine");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(closed, nullptr);
  ASSERT_NE(session, nullptr);
  ChildProcess other([] {
    // The group has to change first: once the uid is no longer root, the process may not switch
    // its gid.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\shared");
    if (h == nullptr || !SetEvent(h)) return 1;
    if (OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\private") != nullptr) return 2;
    if (GetLastError() != static_cast<DWORD>(ERROR_ACCESS_DENIED)) return 3;
    // Another user's names without the prefix are not in this user's namespace.
    if (OpenEventW(EVENT_MODIFY_STATE, FALSE, u"mine") != nullptr) return 4;
    // The uid is part of the object name, u0 for the parent and u65534 here, so the lookup finds
    // nothing even though that event has mode 0666.
    return GetLastError() == static_cast<DWORD>(ERROR_FILE_NOT_FOUND) ? 0 : 5;
  });
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(open, 0), WAIT_OBJECT_0);
  for (HANDLE h : {open, closed, session}) CloseHandle(h);
}

}  // namespace
