// The SOAP client of the category service's web service (categoryclient/soap_format.h), on
// the HTTP client stand-in (platform/wininet.h).
//
// CSoapClient posts one request at a time to "/main.svc" on the host and port of the
// WebServiceHost and WebServicePort settings, directly or through the HTTP proxy it is
// given (a host and a port other than 0), never through one the environment names. Every
// exchange is bounded: WebServiceConnectTimeout to connect, WebServiceRequestTimeout for the
// whole exchange, 1 MiB of reply; a client given a stop signal ends its exchange at once
// when the signal is set. Transport failures throw QEB::ExceptionHttpConnection: code 1 when
// the handle a step needs is missing, else the last WinINet error
// (ERROR_INTERNET_OPERATION_CANCELLED for a stopped exchange). The operations built on it
// catch that: the probe answers false, the category lookup kTransportFailed.
#pragma once

#include <mutex>

#include "categoryclient/category_codes.h"
#include "platform/bstr.h"
#include "platform/cstring.h"
#include "platform/stop_signal.h"
#include "platform/wininet.h"
#include "platform/xml_document.h"

// Largest reply the client reads.
inline constexpr DWORD kMaxSoapReplyBytes = 1u << 20;

class CSoapClient {
 public:
  // Throws ExceptionHttpConnection code 1 when the internet handle cannot be opened. `stop`
  // (if any) outlives the client.
  CSoapClient(const CString& proxyHost, DWORD proxyPort, const StopSignal* stop = nullptr);
  ~CSoapClient();
  CSoapClient(const CSoapClient&) = delete;
  CSoapClient& operator=(const CSoapClient&) = delete;

  // With another proxy than the one in use, drops the connection and opens the internet
  // handle anew (throws as the constructor); with the same, touches nothing.
  void SetProxy(const CString& proxyHost, DWORD proxyPort);
  // (Re)connects to the web-service host and takes the service namespace from the
  // NamespaceHost setting; false without an internet handle or when the host is refused.
  // Throws nothing.
  bool Connect();
  void Disconnect();
  bool IsConnected() const { return connection_ != nullptr; }

  // Posts the operation element `body` inside a SOAP envelope with the SOAP action `action`.
  void Send(const CString& action, const CString& body);
  // The whole reply to the last request; invalid UTF-8 gives the empty text.
  void ReadResponse(CString& out);
  // One operation: connects unless connected (false when that fails), posts the operation
  // element with `content` (XML as it is to stand) under the service namespace's action,
  // and reads the reply. Throws as Send and ReadResponse.
  bool Call(const CString& operation, const CString& content, CString& reply);

 private:
  void OpenInternet();

  const StopSignal* stop_;
  HINTERNET internet_ = nullptr;
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  bool proxyInUse_ = false;
  CString proxyText_;
  CString requestPath_;
  CString serviceNamespace_;  // "http://<namespace host>/GMB", as read by Connect
};

// <name>text</name>, the text escaped as character data.
CString MakeTextElement(const CString& name, const CString& text);
// Loads `reply` into `document` and gives the node at `resultPath`: the null node when the
// reply does not load or has none.
XmlNode SelectSoapResult(XmlDocument& document, const CString& reply, const CString& resultPath);

// Probes the web service with its own client: true when CheckServer answers "0". False
// also when `stop` ended it.
bool CheckServer(const CString& proxyHost, DWORD proxyPort, const StopSignal* stop = nullptr);
// True exactly when the reply loads and its CheckServerResult's text is "0".
bool ReadCheckServerReply(const CString& reply);

// The web-service client of the category lookups, kept by its owner for the life of the
// transport and shared by its threads: GetUrlCategories runs one call at a time.
class CSoapCategoryClient : public CSoapClient {
 public:
  // Without a proxy. Throws ExceptionHttpConnection code 1 as CSoapClient does, and
  // _com_error(E_OUTOFMEMORY) when a reply path cannot be made.
  explicit CSoapCategoryClient(const StopSignal* stop = nullptr);

  // The codes of `url` through the given proxy: kAnswered when the service answered with
  // result 0 (no Category elements give an empty list), kRefused for any other reply, and
  // kTransportFailed, after disconnecting, when the service was not reached or the exchange
  // broke off.
  LookupOutcome GetUrlCategories(const CString& url, CategoryCodes& categories, const CString& proxyHost,
                                 DWORD proxyPort);

  CComBSTR m_categoryPath;
  CComBSTR m_resultPath;

 private:
  std::mutex callLock_;
};

// True when the reply loads, the result at `resultPath` reads as the number 0, and then
// `codes` holds the numbers at `categoryPath` in document order.
bool ReadUrlCategoriesReply(const CString& reply, const CString& resultPath, const CString& categoryPath,
                            CategoryCodes& codes);
