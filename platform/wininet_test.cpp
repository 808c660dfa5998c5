/*
 * Tests the HTTP client against scripted TCP peers on the loopback address. Get builds the
 * session, connection and request and sends, while Handles closes whatever was opened, even when
 * an assertion leaves the test early. The cases cover reading a reply, the size cap, time-outs,
 * the stop signal and the refusal of bad hosts, proxies and options.
 */
#include "platform/wininet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <string>
#include <utility>

#include "platform/hresult.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "testing/scripted_peer.h"

namespace {

using testing_support::ScriptedTcpPeer;

// Closes the request first and the session last, and skips handles that were never opened.
struct Handles {
  ~Handles() {
    for (HINTERNET h : {request, connection, session}) {
      if (h != nullptr) InternetCloseHandle(h);
    }
  }
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
  HINTERNET request = nullptr;
};

// A GET of "/" on 127.0.0.1:port through a direct session with `option` set on it.
BOOL Get(Handles& h, uint16_t port, DWORD option = 0, DWORD value = 0) {
  h.session = InternetOpenW(u"test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // Set before the connection is made, because handles copy their parent's options when they are
  // created.
  if (option != 0) {
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_TRUE(InternetSetOptionW(h.session, option, &value, sizeof value));
  }
  h.connection = InternetConnectW(h.session, u"127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  h.request = HttpOpenRequestW(h.connection, u"GET", u"/", u"HTTP/1.1", nullptr, nullptr, 0, 0);
  EXPECT_NE(h.request, nullptr);
  return HttpSendRequestW(h.request, nullptr, 0, nullptr, 0);
}

ScriptedTcpPeer Replying(const std::string& reply) {
  // Captures the reply by value, because the peer goes on using it after this function has
  // returned.
  return ScriptedTcpPeer([reply](int fd) {
    if (testing_support::ReadHttpRequest(fd).empty()) return;
    SendAll(fd, reply.data(), reply.size());
    // Ends the stream in one direction only, so a reply without Content-Length has a clear end
    // while the peer still waits for the client to close.
    shutdown(fd, SHUT_WR);
    testing_support::DrainUntilClosed(fd);
  });
}

TEST(WinInet, GivesStatusContentLengthAndTheBodyInChunks) {
  // The blanks around the 5 check that the value comes back trimmed.
  ScriptedTcpPeer peer = Replying("HTTP/1.1 404 Not Found\r\nContent-Length:  5 \r\n\r\nhello");
  Handles h;
  ASSERT_TRUE(Get(h, peer.port()));
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoW(h.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 404u);
  char16_t small[1];
  // Room for 2 bytes, while "5" with its NUL needs 4.
  size = sizeof small;
  EXPECT_FALSE(HttpQueryInfoW(h.request, HTTP_QUERY_CONTENT_LENGTH, small, &size, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 4u);
  char16_t length[8];
  size = sizeof length;
  ASSERT_TRUE(HttpQueryInfoW(h.request, HTTP_QUERY_CONTENT_LENGTH, length, &size, nullptr));
  EXPECT_EQ(std::u16string(length), u"5");
  std::string body;
  // Reads of 2 from a body of 5 give 2, 2, 1 and then 0, which ends the loop.
  for (;;) {
    char buffer[2];
    DWORD read = 0;
    ASSERT_TRUE(InternetReadFile(h.request, buffer, sizeof buffer, &read));
    if (read == 0) break;
    EXPECT_LE(read, 2u);
    body.append(buffer, read);
  }
  EXPECT_EQ(body, "hello");
}

TEST(WinInet, ReplyOverTheSizeCapFailsTheSend) {
  const std::string eleven(11, 'x');
  // The first reply announces its 11 bytes and can be refused on the header alone; the second
  // gives no length, so the cap of 10 has to be noticed as the body arrives.
  for (const std::string& reply : {"HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n" + eleven,
                                   "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + eleven}) {
    ScriptedTcpPeer peer = Replying(reply);
    Handles h;
    EXPECT_FALSE(Get(h, peer.port(), INTERNET_OPTION_MAX_RESPONSE_BYTES, 10));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_CONNECTION_ABORTED);
    DWORD read = 0;
    char buffer[4];
    EXPECT_FALSE(InternetReadFile(h.request, buffer, sizeof buffer, &read)) << "nothing of it can be read";
  }
}

TEST(WinInet, SilentServerTimesOut) {
  // Accepts the connection and reads, but never answers, so only the limit on the whole exchange
  // can end the send.
  ScriptedTcpPeer silent([](int fd) { testing_support::DrainUntilClosed(fd); });
  Handles h;
  EXPECT_FALSE(Get(h, silent.port(), INTERNET_OPTION_RECEIVE_TIMEOUT, 100));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

// On Windows, closing a handle in use cancels its requests; here its stop signal does, so
// that nobody waits for a server that never answers when the module goes away.
TEST(WinInet, AStopEndsTheSendUnderWayAndEveryLaterOne) {
  std::promise<void> came;
  std::atomic<int> requests{0};
  ScriptedTcpPeer swallowing([&](int fd) {
    if (testing_support::ReadHttpRequest(fd).empty()) return;
    // Only the first request fulfils the promise; a second set_value would throw.
    if (requests++ == 0) came.set_value();
    testing_support::DrainUntilClosed(fd);
  });
  // Declared before the handles, so it is destroyed after them and their pointer to it stays
  // valid.
  StopSignal stop;
  const StopSignal* signal = &stop;
  Handles h;
  h.session = InternetOpenW(u"test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  // The option's value is the pointer itself, so the address of a pointer variable is passed.
  ASSERT_TRUE(InternetSetOptionW(h.session, INTERNET_OPTION_STOP_SIGNAL, &signal, sizeof signal));
  const DWORD patience = 60000;  // only a failing test waits this long
  ASSERT_TRUE(InternetSetOptionW(h.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &patience, sizeof patience));
  h.connection =
      InternetConnectW(h.session, u"127.0.0.1", swallowing.port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  h.request = HttpOpenRequestW(h.connection, u"GET", u"/", u"HTTP/1.1", nullptr, nullptr, 0, 0);
  ASSERT_NE(h.request, nullptr);
  auto send = [&] {
    const BOOL sent = HttpSendRequestW(h.request, nullptr, 0, nullptr, 0);
    // The last error belongs to the thread, so it is read in the one that ran the send.
    return std::make_pair(sent, GetLastError());
  };
  std::future<std::pair<BOOL, DWORD>> underWay = std::async(std::launch::async, send);
  // Waits until the peer has the request, so that the stop meets a transfer under way and not one
  // yet to begin.
  came.get_future().wait();
  stop.Stop();
  EXPECT_EQ(underWay.get(), std::make_pair(FALSE, ERROR_INTERNET_OPERATION_CANCELLED));
  // This send is refused before it connects, which is why the peer's count stays at 1.
  EXPECT_EQ(send(), std::make_pair(FALSE, ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_EQ(requests.load(), 1) << "nothing is sent once stopped";
}

TEST(WinInet, RefusesHostsAndProxiesThatCouldCarryMoreThanAName) {
  HINTERNET session = InternetOpenW(u"test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  for (const char16_t* host : {u"", u"user@host", u"host/path", u"host:81", u"ho st"}) {
    EXPECT_EQ(InternetConnectW(session, host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
  }
  const DWORD zero = 0;
  EXPECT_FALSE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &zero, sizeof zero)) << "0 is no limit";
  InternetCloseHandle(session);
  // In turn: no port, port 0, a five-digit port above 65535, a space, a user part, and empty text.
  for (const char16_t* proxy : {u"host", u"host:0", u"host:70000", u"a b:80", u"user@host:80", u""}) {
    EXPECT_EQ(InternetOpenW(u"test", INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0), nullptr);
  }
  EXPECT_EQ(InternetOpenW(u"test", 0, nullptr, nullptr, 0), nullptr) << "the system's configuration is never used";
}

// Checks a lower bound only, so that a newer libcurl does not break the test.
TEST(WinInet, StackVersionIsLibcurlsMajorVersion) { EXPECT_GE(HttpStackMajorVersion(), 7u); }

}  // namespace
