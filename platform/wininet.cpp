/*
 * Implements a small WinINet-style HTTP client on libcurl. Handles form a chain of session,
 * connection and request, and each step copies its parent's handle, so options, agent and proxy
 * flow down at the moment of creation. A connection adds the transport, which its requests share.
 * A send builds the URL and header list, lets Perform drive the transfer, and collects headers and
 * body through two callbacks. Queries and reads then work from that stored reply, so they need a
 * send that succeeded first. Failures go through the thread's last error.
 */
#include "platform/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hresult.h"
#include "platform/stop_signal.h"
#include "platform/text.h"

namespace {

// Settings copied by value from a handle to those made from it; a later change on the parent does
// not reach existing children.
struct Options {
  DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;
  DWORD receiveTimeoutMs = kDefaultReceiveTimeoutMs;
  DWORD maxResponseBytes = kDefaultMaxResponseBytes;
  // Borrowed, not owned: copying a handle copies just this pointer, so the signal has to outlive
  // the children as well.
  const StopSignal* stop = nullptr;
};

// One libcurl handle per connection, run on a multi handle of its own so that a wait for
// the peer can wake for the stop signal too; requests made on it reuse its connection, which
// the multi handle keeps.
struct Transport {
  // Either pointer can come back null; InternetConnectW checks both before it hands out a
  // connection.
  Transport() : curl(curl_easy_init()), multi(curl_multi_init()) {}
  ~Transport() {
    // The easy handle goes first, since libcurl wants easy handles cleaned up before the multi
    // handle that served them.
    if (curl != nullptr) curl_easy_cleanup(curl);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  CURL* curl;
  CURLM* multi;
};

// Longest wait in one poll; libcurl shortens it to its own next time-out.
constexpr int kPollSliceMs = 1000;

// Runs the transfer set up on `t` to its end, or until `stop` is set: then it ends at once
// with CURLE_ABORTED_BY_CALLBACK.
CURLcode Perform(Transport& t, const StopSignal* stop) {
  // Checked before the handle is added, so a send begun after the stop fails without opening a
  // connection or sending a byte.
  if (stop != nullptr && stop->stopped()) return CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(t.multi, t.curl) != CURLM_OK) return CURLE_FAILED_INIT;
  const int stopFd = stop != nullptr ? stop->fd() : -1;
  CURLcode result = CURLE_OK;
  // Each round lets libcurl do what it can without blocking, looks for the end of the transfer,
  // and only then sleeps until a socket, a libcurl timer or the stop descriptor has something to
  // report.
  for (;;) {
    int running = 0;
    if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    bool done = false;
    int queued = 0;
    // The queue is read until empty. The result is copied out here because the message's memory
    // does not survive the removal of the handle below.
    while (const CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == t.curl) {
        result = message->data.result;
        done = true;
      }
    }
    // Tested before the stop signal, so an exchange that has already finished keeps its own result
    // even if the stop came in the meantime.
    if (done) break;
    if (running == 0) {
      result = CURLE_RECV_ERROR;  // over without a word of its end
      break;
    }
    // With no descriptor the count passed to the poll is 0 and this entry is ignored; a signal
    // without one is then noticed after one slice at the latest.
    curl_waitfd extra{stopFd, CURL_WAIT_POLLIN, 0};
    if (curl_multi_poll(t.multi, &extra, stopFd >= 0 ? 1 : 0, kPollSliceMs, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (stop != nullptr && stop->stopped()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  // Each way out of the loop comes through here. A handle still attached would be refused by the
  // next curl_multi_add_handle, and so the next send on this connection would fail.
  curl_multi_remove_handle(t.multi, t.curl);
  return result;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HINTERNET FailHandle(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// A null pointer counts as an empty string and succeeds, so callers that need a value must check
// for emptiness themselves; false means the text could not be converted.
bool ToUtf8(const char16_t* s, std::string& out) {
  out.clear();
  return s == nullptr || text::Utf16ToUtf8(s, out);
}

// Letters, digits, '.', '-' and '_': a name or an IPv4 literal, nothing that could carry a
// user, a port or a path into the URL.
bool IsHostName(const std::string& host) {
  // The loop below would accept an empty name, as it finds no bad character in it.
  if (host.empty()) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// "host:port" with a port of 1 to 65535.
bool IsProxyText(const std::string& proxy) {
  // Splitting at the last colon leaves any earlier one in the host part, where IsHostName refuses
  // it: "a:b:80" gives "a:b" and fails.
  const size_t colon = proxy.rfind(':');
  if (colon == std::string::npos || !IsHostName(proxy.substr(0, colon))) return false;
  const std::string port = proxy.substr(colon + 1);
  // Five digits at most keep std::stol within range, whatever the text; 70000 gets past this check
  // and is refused by the range test below.
  if (port.empty() || port.size() > 5) return false;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  const long n = std::stol(port);
  return n >= 1 && n <= 65535;
}

// Maps libcurl's result to a WinINet code. The connect limit and the whole-exchange limit both
// arrive as CURLE_OPERATION_TIMEDOUT, and whatever has no case of its own, the size cap included,
// becomes ERROR_INTERNET_CONNECTION_ABORTED.
DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
  }
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (size_t i = 0; prefix[i] != 0; ++i) {
    // A string shorter than the prefix fails here, before s[i] is read. The cast to unsigned char
    // keeps bytes above 0x7F from being sign-extended when widened.
    if (i >= s.size() || text::AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(s[i]))) !=
                             text::AsciiLower(static_cast<char16_t>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// One struct serves all three kinds, so that a child can start as a copy of its parent. The fields
// of a later kind stay at their defaults in an earlier one; As checks the kind before they are
// used.
struct InternetHandle {
  enum class Kind { kSession, kConnection, kRequest };
  Kind kind;
  Options options;
  std::string agent;
  std::string proxy;  // a libcurl proxy URL; empty for none
  // Connections and requests.
  std::shared_ptr<Transport> transport;
  std::string host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  // Requests.
  std::string verb;
  std::string path;
  long httpVersion = CURL_HTTP_VERSION_1_1;
  std::string accept;
  // True only after a complete exchange; HttpQueryInfoW and InternetReadFile refuse to work
  // without it.
  bool sent = false;
  long status = 0;
  std::vector<std::string> headers;  // of the last response, without line ends
  std::string body;
  // Bytes of the body already handed out. It never exceeds body.size(), which keeps the
  // subtraction in InternetReadFile from wrapping.
  size_t readOffset = 0;
};

namespace {

// Null and a handle of the wrong kind both give null, which callers report as
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
InternetHandle* As(HINTERNET h, InternetHandle::Kind kind) {
  return h != nullptr && h->kind == kind ? h : nullptr;
}

// Called by libcurl for each piece of the body. Returning anything but the number of bytes offered
// makes the transfer fail, and that is how the cap works for replies that do not announce their
// length. A body of exactly maxResponseBytes still passes.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<InternetHandle*>(user);
  const size_t n = size * count;
  if (request->body.size() + n > request->options.maxResponseBytes) return 0;  // aborts the transfer
  request->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<InternetHandle*>(user);
  const size_t n = size * count;
  // libcurl passes one header line at a time, with its line end but without a terminating NUL,
  // hence the explicit length.
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A new status line starts the headers of another response (after a 100 Continue).
  if (line.compare(0, 5, "HTTP/") == 0) request->headers.clear();
  // The blank line that closes a header block is empty by now and is not stored.
  if (!line.empty()) request->headers.push_back(std::move(line));
  return n;
}

// Finds the first header of that name, in any case, and trims blanks around its value. For
// "Content-Length:  5 " the prefix is 15 long, b moves to 17 and e back to 18, which leaves "5".
// `value` is untouched when nothing matches.
bool HeaderValue(const InternetHandle& request, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + ":";
  for (const std::string& line : request.headers) {
    if (!StartsWithNoCase(line, prefix.c_str())) continue;
    size_t b = prefix.size();
    while (b < line.size() && (line[b] == ' ' || line[b] == '\t')) ++b;
    size_t e = line.size();
    while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
    value = line.substr(b, e - b);
    return true;
  }
  return false;
}

}  // namespace

HINTERNET InternetOpenW(const char16_t* agent, DWORD accessType, const char16_t* proxy, const char16_t*, DWORD) {
  static std::once_flag once;
  // libcurl's global set-up must run before its other calls and is done once per process, even
  // when several threads open sessions together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto session = std::make_unique<InternetHandle>();
  session->kind = InternetHandle::Kind::kSession;
  if (!ToUtf8(agent, session->agent)) return FailHandle(ERROR_INVALID_PARAMETER);
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    std::string text;
    // A null proxy converts to empty text, which IsProxyText refuses, so a proxy session cannot
    // silently become a direct one.
    if (!ToUtf8(proxy, text) || !IsProxyText(text)) return FailHandle(ERROR_INVALID_PARAMETER);
    session->proxy = "http://" + text;
  } else if (accessType != INTERNET_OPEN_TYPE_DIRECT) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  // Ownership passes to the caller, who gives it back through InternetCloseHandle; on the failure
  // paths above the unique_ptr frees the handle.
  return session.release();
}

HINTERNET InternetConnectW(HINTERNET session, const char16_t* serverName, INTERNET_PORT port, const char16_t*,
                           const char16_t*, DWORD service, DWORD, uintptr_t) {
  const InternetHandle* parent = As(session, InternetHandle::Kind::kSession);
  if (parent == nullptr || service != INTERNET_SERVICE_HTTP) return FailHandle(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  // Takes over the session's options, agent and proxy as they stand now; the session may be closed
  // afterwards.
  auto connection = std::make_unique<InternetHandle>(*parent);
  connection->kind = InternetHandle::Kind::kConnection;
  if (!ToUtf8(serverName, connection->host) || !IsHostName(connection->host)) {
    return FailHandle(ERROR_INTERNET_INVALID_URL);
  }
  connection->port = port != 0 ? port : INTERNET_DEFAULT_HTTP_PORT;
  // A new transport for each connection. Requests copy this shared_ptr and so use the same curl
  // handle, which means that sends of two requests on one connection must not overlap.
  connection->transport = std::make_shared<Transport>();
  if (connection->transport->curl == nullptr || connection->transport->multi == nullptr) {
    return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
  }
  return connection.release();
}

HINTERNET HttpOpenRequestW(HINTERNET connection, const char16_t* verb, const char16_t* objectName,
                           const char16_t* version, const char16_t*, const char16_t** acceptTypes, DWORD, uintptr_t) {
  const InternetHandle* parent = As(connection, InternetHandle::Kind::kConnection);
  if (parent == nullptr) return FailHandle(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  auto request = std::make_unique<InternetHandle>(*parent);
  request->kind = InternetHandle::Kind::kRequest;
  // The comparison is exact, so "get" is refused; a null verb means GET.
  if (!ToUtf8(verb != nullptr ? verb : u"GET", request->verb) || (request->verb != "GET" && request->verb != "POST")) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  // The path is put straight after the port in the URL, so it has to begin with a slash.
  if (!ToUtf8(objectName != nullptr ? objectName : u"/", request->path) || request->path.empty() ||
      request->path[0] != '/') {
    return FailHandle(ERROR_INTERNET_INVALID_URL);
  }
  std::string v;
  if (!ToUtf8(version, v)) return FailHandle(ERROR_INVALID_PARAMETER);
  // Only the exact text "HTTP/1.0" selects 1.0; anything else, null included, gives 1.1.
  request->httpVersion = v == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1;
  for (const char16_t** type = acceptTypes; type != nullptr && *type != nullptr; ++type) {
    std::string t;
    if (!ToUtf8(*type, t)) return FailHandle(ERROR_INVALID_PARAMETER);
    request->accept += (request->accept.empty() ? "" : ", ") + t;
  }
  return request.release();
}

BOOL HttpSendRequestW(HINTERNET handle, const char16_t* headers, DWORD headersLength, const void* optional,
                      DWORD optionalLength) {
  InternetHandle* request = As(handle, InternetHandle::Kind::kRequest);
  if (request == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  std::u16string headerText;
  if (headers != nullptr) {
    // A length of -1 reads up to the NUL; any other length is taken as given, without looking for
    // one.
    headerText = headersLength == static_cast<DWORD>(-1) ? std::u16string(headers)
                                                         : std::u16string(headers, headersLength);
  }
  std::string headerBytes;
  if (!text::Utf16ToUtf8(headerText, headerBytes)) return Fail(ERROR_INVALID_PARAMETER);

  struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  };
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next != nullptr) {
      // curl_slist_append returns the head of the list, usually the pointer already held. Letting
      // go of it first keeps reset from freeing the list just extended. On failure the old list is
      // still owned and gets freed.
      list.release();
      list.reset(next);
    }
    return next != nullptr;
  };
  // A name with nothing after the colon tells libcurl to leave out the header it would add itself:
  // its default Accept, and the Expect that would make a large POST wait for a 100 Continue.
  bool ok = add(request->accept.empty() ? "Accept:" : "Accept: " + request->accept) && add("Expect:");
  // Adds one header per line and skips empty ones. With "A: 1", two CR LF pairs and "B: 2", the
  // line starts are 0, 6 and 8; the one at 6 is empty, and after the last line b is 14, past the
  // size of 12, which ends the loop.
  for (size_t b = 0; ok && b < headerBytes.size();) {
    size_t e = headerBytes.find("\r\n", b);
    if (e == std::string::npos) e = headerBytes.size();
    if (e > b) ok = add(headerBytes.substr(b, e - b));
    b = e + 2;
  }
  if (!ok) return Fail(ERROR_NOT_ENOUGH_MEMORY);

  // The earlier reply is dropped only once the arguments have been accepted. From here on a
  // failure leaves `sent` false, so stale data cannot be read.
  request->sent = false;
  request->status = 0;
  request->headers.clear();
  request->body.clear();
  request->readOffset = 0;

  CURL* curl = request->transport->curl;
  // A reset keeps the handle's open connection for the next request.
  curl_easy_reset(curl);
  const std::string url = "http://" + request->host + ":" + std::to_string(request->port) + request->path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps libcurl from using signals for its time-outs, which would not suit a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A transfer that ends while the name is still being resolved does not wait for the
  // resolver's thread, which ends by itself.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  // The empty proxy text keeps libcurl from taking one from the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, request->proxy.c_str());
  if (!request->agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request->agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, request->httpVersion);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->options.connectTimeoutMs));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request->options.receiveTimeoutMs));
  // Refuses a reply whose announced length is over the cap before its body arrives; OnBody covers
  // those that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->options.maxResponseBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, request);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, request);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  if (request->verb == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // The size must be set before CURLOPT_COPYPOSTFIELDS, which copies that many bytes; otherwise
    // it would measure the body with strlen and stop at a NUL. A null body counts as empty
    // whatever length was passed.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(optional != nullptr ? optionalLength : 0));
    curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, optional != nullptr ? static_cast<const char*>(optional) : "");
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode code = Perform(*request->transport, request->options.stop);
  // The curl handle outlives this call but the list does not, so the pointer is taken back before
  // the list is freed.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    request->headers.clear();
    request->body.clear();
    return Fail(ErrorOf(code));
  }
  // An HTTP error status is still a completed exchange: a 404 returns TRUE, and callers have to
  // query the status.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &request->status);
  request->sent = true;
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET handle, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD*) {
  const InternetHandle* request = As(handle, InternetHandle::Kind::kRequest);
  if (request == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!request->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  std::string value;
  // The low 16 bits choose what is asked for; the flags sit above them.
  switch (infoLevel & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE: value = std::to_string(request->status); break;
    case HTTP_QUERY_CONTENT_LENGTH:
      if (!HeaderValue(*request, "Content-Length", value)) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      break;
    default: return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  if ((infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0) {
    if (*bufferLength < sizeof(DWORD) || buffer == nullptr) {
      *bufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const DWORD number = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    *static_cast<DWORD*>(buffer) = number;
    *bufferLength = sizeof(DWORD);
    return TRUE;
  }
  const std::u16string wide = text::FromUtf8Lossy(value);
  // In bytes, with the terminating NUL: "404" needs (3 + 1) * 2 = 8. On success the length
  // reported back leaves the NUL out, here 6.
  const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
  if (*bufferLength < needed || buffer == nullptr) {
    *bufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, static_cast<char16_t*>(buffer));
  *bufferLength = needed - sizeof(char16_t);
  return TRUE;
}

BOOL InternetReadFile(HINTERNET handle, void* buffer, DWORD toRead, DWORD* read) {
  InternetHandle* request = As(handle, InternetHandle::Kind::kRequest);
  if (request == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (read == nullptr || (buffer == nullptr && toRead != 0)) return Fail(ERROR_INVALID_PARAMETER);
  if (!request->sent) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  // Hands out what is left, at most toRead. At the end n is 0 and the call still succeeds, which
  // is how callers see that the body is finished.
  const size_t n = std::min<size_t>(toRead, request->body.size() - request->readOffset);
  std::copy_n(request->body.data() + request->readOffset, n, static_cast<char*>(buffer));
  request->readOffset += n;
  *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
  if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Handled before the DWORD options because its buffer holds a pointer. The buffer itself must be
  // present, but the pointer in it may be null, which removes the signal.
  if (option == INTERNET_OPTION_STOP_SIGNAL) {
    if (buffer == nullptr || length != sizeof(const StopSignal*)) return Fail(ERROR_INVALID_PARAMETER);
    handle->options.stop = *static_cast<const StopSignal* const*>(buffer);
    return TRUE;
  }
  if (buffer == nullptr || length < sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD value = *static_cast<const DWORD*>(buffer);
  // Zero would mean no limit to libcurl.
  if (value == 0) return Fail(ERROR_INVALID_PARAMETER);
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: handle->options.connectTimeoutMs = value; return TRUE;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: handle->options.receiveTimeoutMs = value; return TRUE;
    case INTERNET_OPTION_MAX_RESPONSE_BYTES: handle->options.maxResponseBytes = value; return TRUE;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL InternetCloseHandle(HINTERNET handle) {
  if (handle == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Drops this handle's share of the transport; the connection to the server closes with the last
  // handle that holds it.
  delete handle;
  return TRUE;
}

// version_num holds major, minor and patch in one byte each, from the top down, so the shift
// leaves the major number.
DWORD HttpStackMajorVersion() { return curl_version_info(CURLVERSION_NOW)->version_num >> 16; }
