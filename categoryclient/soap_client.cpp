/*
 * Speaks SOAP over three nested WinINet handles: the internet handle carries proxy, time limits
 * and stop signal, the connection the host, the request one exchange. Call is the usual path: it
 * connects if needed, sends the enveloped operation and reads the whole reply, which the free
 * functions then parse by XPath. Connect must precede Send, and Send ReadResponse, since each
 * needs the handle the step before it made. Transport failures travel as exceptions up to
 * CheckServer and GetUrlCategories, which turn them into results.
 */
#include "categoryclient/soap_client.h"

#include <algorithm>
#include <vector>

#include "categoryclient/soap_format.h"
#include "platform/com_error.h"
#include "platform/text.h"
#include "platform/xml_document.h"
#include "support/exceptions.h"
#include "support/settings.h"
#include "support/string_helpers.h"

namespace {

constexpr DWORD kRequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_UI;
constexpr DWORD kDefaultChunk = 1024;

[[noreturn]] void Raise(DWORD code) { throw QEB::ExceptionHttpConnection(code); }

// Nulling the handle makes a second Close harmless and lets the other methods read null as "not
// open".
void Close(HINTERNET& handle) {
  if (handle != nullptr) InternetCloseHandle(handle);
  handle = nullptr;
}

// The empty text stands for a direct connection, so half a proxy (a host without a port, or the
// reverse) counts as none. Host "proxy" with port 8080 gives "proxy:8080".
CString ProxyText(const CString& host, DWORD port) {
  if (host.IsEmpty() || port == 0) return CString();
  return host + u":" + IntToDecimalStr(static_cast<int32_t>(port));
}

CString MakeEnvelope(const CString& operation) {
  CString body(u"<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"");
  body += soap::kEnvelopeNamespace;
  body += u"\" xmlns:xsi=\"";
  body += soap::kSchemaInstanceNamespace;
  body += u"\" xmlns:xsd=\"";
  body += soap::kSchemaNamespace;
  body += u"\"><soap:Body>";
  body += operation;
  body += u"</soap:Body></soap:Envelope>";
  return body;
}

// A Content-Length of digits only, above 0.
bool ReadContentLength(const char16_t* text, DWORD& value) {
  uint64_t n = 0;
  if (*text == 0) return false;
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p < u'0' || *p > u'9') return false;
    // Clamping at each digit keeps the 64-bit sum from overflowing however long the header is:
    // "4294967296" ends as 4294967295 instead of wrapping to 0.
    n = std::min<uint64_t>(n * 10 + (*p - u'0'), UINT32_MAX);
  }
  value = static_cast<DWORD>(n);
  return n > 0;
}

// <operation xmlns="namespace">content</operation>.
CString MakeOperationElement(const CString& serviceNamespace, const CString& operation, const CString& content) {
  return u"<" + operation + u" xmlns=\"" + XmlEscapeAttribute(serviceNamespace.str()) + u"\">" + content + u"</" +
         operation + u">";
}

}  // namespace

CSoapClient::CSoapClient(const CString& proxyHost, DWORD proxyPort, const StopSignal* stop)
    : stop_(stop), proxyText_(ProxyText(proxyHost, proxyPort)) {
  // Must be set before OpenInternet, which chooses between proxy and direct access by it.
  proxyInUse_ = !proxyText_.IsEmpty();
  OpenInternet();
}

CSoapClient::~CSoapClient() {
  Close(connection_);
  Close(request_);
  Close(internet_);
}

void CSoapClient::OpenInternet() {
  internet_ = InternetOpenW(soap::kUserAgent, proxyInUse_ ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                            proxyInUse_ ? proxyText_.GetString() : nullptr, nullptr, 0);
  if (internet_ == nullptr) Raise(1);
  const DWORD options[][2] = {
      {INTERNET_OPTION_CONNECT_TIMEOUT, ReadSetting(settings::kWebServiceConnectTimeout)},
      {INTERNET_OPTION_RECEIVE_TIMEOUT, ReadSetting(settings::kWebServiceRequestTimeout)},
      {INTERNET_OPTION_MAX_RESPONSE_BYTES, kMaxSoapReplyBytes},
  };
  // A refused value (0) leaves the stand-in's finite default in force.
  for (const auto& o : options) InternetSetOptionW(internet_, o[0], &o[1], sizeof o[1]);
  // The option's value is the pointer itself, hence the address of stop_ and the size of a
  // pointer. It is null when the client has no stop signal.
  InternetSetOptionW(internet_, INTERNET_OPTION_STOP_SIGNAL, &stop_, sizeof stop_);
}

// The proxy is given when the internet handle is opened, so a change needs a new handle, and the
// connection and request under the old one go first. Comparing the joined text makes all forms of
// "no proxy" equal, so switching between them keeps the connection.
void CSoapClient::SetProxy(const CString& proxyHost, DWORD proxyPort) {
  const CString text = ProxyText(proxyHost, proxyPort);
  if (text == proxyText_) return;
  proxyText_ = text;
  proxyInUse_ = !text.IsEmpty();
  Disconnect();
  Close(internet_);
  OpenInternet();
}

bool CSoapClient::Connect() {
  if (internet_ == nullptr) return false;
  Disconnect();
  const DWORD port = ReadSetting(settings::kWebServicePort);
  // Checked before the cast to the 16-bit port type, which would turn 65616 into 80.
  if (port > 0xFFFF) return false;
  const CString host = ReadSetting(settings::kWebServiceHost);
  // Settings are read at each connect, so a changed host, port or namespace takes effect only
  // after a disconnect.
  serviceNamespace_ = u"http://" + ReadSetting(settings::kNamespaceHost) + soap::kNamespacePath;
  connection_ = InternetConnectW(internet_, host.GetString(), static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 0);
  requestPath_ = soap::kPath;
  return connection_ != nullptr;
}

void CSoapClient::Disconnect() {
  Close(connection_);
  Close(request_);
}

void CSoapClient::Send(const CString& action, const CString& body) {
  if (connection_ == nullptr) Raise(1);
  // Each request gets a handle of its own, while the connection stays for the next one.
  Close(request_);
  const char16_t* accept[] = {u"text/*", u"application/soap+xml", nullptr};
  request_ = HttpOpenRequestW(connection_, u"POST", requestPath_.GetString(), u"HTTP/1.1", nullptr, accept,
                              kRequestFlags, 0);
  if (request_ == nullptr) Raise(GetLastError());
  const CString headers = u"Content-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" + action + u"\"\r\n";
  std::string bytes;
  if (!text::Utf16ToUtf8(MakeEnvelope(body).str(), bytes)) bytes.clear();
  if (!HttpSendRequestW(request_, headers.GetString(), static_cast<DWORD>(headers.GetLength()), bytes.data(),
                        static_cast<DWORD>(bytes.size()))) {
    Raise(GetLastError());
  }
}

void CSoapClient::ReadResponse(CString& out) {
  out.Empty();
  if (request_ == nullptr) Raise(1);
  char16_t header[32];
  // The size is in bytes, 64 for the 32 characters, as HttpQueryInfoW expects.
  DWORD headerSize = sizeof header;
  DWORD chunk = kDefaultChunk;
  if (HttpQueryInfoW(request_, HTTP_QUERY_CONTENT_LENGTH, header, &headerSize, nullptr)) {
    if (!ReadContentLength(header, chunk)) Raise(ERROR_INVALID_DATA);
    // The announced length only sizes the buffer, and the cap keeps a huge one from allocating
    // more than 1 MiB. Without the header the chunk stays 1024, so a reply of 2500 bytes takes at
    // least three reads.
    chunk = std::min(chunk, kMaxSoapReplyBytes);
  }
  // No cap here: a reply over INTERNET_OPTION_MAX_RESPONSE_BYTES already failed the send.
  std::vector<char> reply;
  std::vector<char> buffer(chunk);
  for (;;) {
    DWORD read = 0;
    if (!InternetReadFile(request_, buffer.data(), chunk, &read)) Raise(GetLastError());
    // A successful read of 0 bytes marks the end of the reply; a shorter read than asked for does
    // not.
    if (read == 0) break;
    reply.insert(reply.end(), buffer.data(), buffer.data() + read);
  }
  // Decoded only once complete, because a UTF-8 character may be split between two chunks.
  Utf8ToWide(reply.data(), static_cast<int>(reply.size()), out);
}

bool CSoapClient::Call(const CString& operation, const CString& content, CString& reply) {
  // Connect also fills serviceNamespace_, from which the action and the element below are built,
  // so it has to run first.
  if (!IsConnected() && !Connect()) return false;
  Send(serviceNamespace_ + soap::kActionPath + operation, MakeOperationElement(serviceNamespace_, operation, content));
  ReadResponse(reply);
  return true;
}

CString MakeTextElement(const CString& name, const CString& text) {
  return u"<" + name + u">" + XmlEscapeText(text.str()) + u"</" + name + u">";
}

XmlNode SelectSoapResult(XmlDocument& document, const CString& reply, const CString& resultPath) {
  if (!document.loadXML(reply)) return XmlNode();
  return document.selectSingleNode(resultPath);
}

bool ReadCheckServerReply(const CString& reply) {
  XmlDocument document;
  const XmlNode result = SelectSoapResult(document, reply, soap::kCheckServerResultPath);
  // Compares the text, not a number, so "00" or " 0" fails here although the category lookup would
  // accept either as 0.
  return result && result.text() == u"0";
}

bool CheckServer(const CString& proxyHost, DWORD proxyPort, const StopSignal* stop) {
  try {
    CSoapClient client(proxyHost, proxyPort, stop);
    CString reply;
    return client.Call(soap::kCheckServer, CString(), reply) && ReadCheckServerReply(reply);
  } catch (const QEB::ExceptionHttpConnection&) {
    return false;
  }
}

CSoapCategoryClient::CSoapCategoryClient(const StopSignal* stop)
    : CSoapClient(CString(), 0, stop), m_categoryPath(soap::kCategoryPath), m_resultPath(soap::kUrlCategoriesResultPath) {
  // A null string here means its allocation failed. The base is already built, so its destructor
  // closes the internet handle when this throws.
  if (m_categoryPath.m_str == nullptr || m_resultPath.m_str == nullptr) _com_issue_error(E_OUTOFMEMORY);
}

LookupOutcome CSoapCategoryClient::GetUrlCategories(const CString& url, CategoryCodes& categories,
                                                    const CString& proxyHost, DWORD proxyPort) {
  // Held from the proxy change to the parsed reply, because all threads share the same handles and
  // another call's SetProxy would close them in the middle of an exchange.
  std::lock_guard<std::mutex> lock(callLock_);
  try {
    SetProxy(proxyHost, proxyPort);
    CString reply;
    if (!Call(soap::kGetUrlCategories, MakeTextElement(soap::kUrlElement, url), reply)) {
      return LookupOutcome::kTransportFailed;
    }
    return ReadUrlCategoriesReply(reply, m_resultPath.view(), m_categoryPath.view(), categories)
               ? LookupOutcome::kAnswered
               : LookupOutcome::kRefused;
  } catch (const QEB::ExceptionHttpConnection&) {
    // Drops the broken connection so that the next Call connects afresh.
    Disconnect();
    return LookupOutcome::kTransportFailed;
  }
}

bool ReadUrlCategoriesReply(const CString& reply, const CString& resultPath, const CString& categoryPath,
                            CategoryCodes& codes) {
  XmlDocument document;
  const XmlNode result = SelectSoapResult(document, reply, resultPath);
  // Refusal comes before codes is touched, so the caller's list keeps its old content. On success
  // the list is replaced, and an Id that is not a number, such as "x", becomes 0.
  if (!result || LeadingDecimalToInt(result.text().str()) != 0) return false;
  const std::vector<XmlNode> ids = document.selectNodes(categoryPath);
  codes.resize(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) codes[i] = LeadingDecimalToInt(ids[i].text().str());
  return true;
}
