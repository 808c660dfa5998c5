/*
 * Reads HTTP requests from a connected socket and answers them with SOAP documents, or an empty
 * 404 for another path. ServeHttpConnection gathers bytes in one buffer, cuts the head off at the
 * blank line, lets ParseHead fill a Request, then cuts off the body and passes it to
 * AnswerSoapRequest. That function builds the reply from the table and the offer without touching
 * the socket, and Respond sends it. The buffer outlives a single request, because bytes after one
 * body begin the next request.
 */
#include "tools/category-service/soap_service.h"

#include <sys/socket.h>

#include <cstring>

#include "categoryclient/soap_format.h"
#include "platform/socket.h"
#include "platform/xml_document.h"
#include "support/string_helpers.h"

namespace {

constexpr size_t kMaxHeaderBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 1u << 20;

// The reply's s:Envelope, and its s:Body for the answer.
XmlNode AppendBody(XmlDocument& out) {
  XmlNode envelope = out.appendElement(u"s:Envelope");
  // Binds the prefix s, which s:Body, s:Fault and the faultcode text s:Client all depend on.
  envelope.setAttribute(u"xmlns:s", soap::kEnvelopeNamespace);
  return envelope.appendElement(u"s:Body");
}

// The child elements named `name` in any namespace, as a namespace-aware server matches
// them.
CString ByLocalName(const CString& name) { return u"*[local-name()='" + name + u"']"; }

// Builds a document of its own, so a caller that has already begun a reply can return this one and
// drop the other. SOAP over HTTP sends a fault with status 500.
SoapAnswer Fault(const char* text) {
  XmlDocument out;
  XmlNode fault = AppendBody(out).appendElement(u"s:Fault");
  fault.appendElement(u"faultcode").put_text(u"s:Client");
  fault.appendElement(u"faultstring").put_text(CString::FromUtf8(text));
  return {500, out.xml().ToUtf8()};
}

// Appends what the peer sends next; false when it closed or the read failed.
bool ReceiveMore(int fd, std::string& buffer) {
  char chunk[4096];
  const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
  // recv gives 0 when the peer has closed and -1 on an error.
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

struct Request {
  std::string method;
  std::string path;
  bool keepAlive = true;
  size_t contentLength = 0;
  // Tells a missing Content-Length from a length of 0; contentLength is 0 in both cases.
  bool hasLength = false;
};

bool HeaderIs(const std::string& line, const char* name, std::string& value) {
  const size_t n = std::strlen(name);
  // The colon must stand right after the name, so a longer header that begins with the same
  // letters does not match. Case is ignored.
  if (line.size() <= n || line[n] != ':' || LowerAscii(line.substr(0, n)) != LowerAscii(name)) return false;
  size_t b = n + 1;
  while (b < line.size() && line[b] == ' ') ++b;
  value = line.substr(b);
  return true;
}

// The request line and the headers that matter here.
bool ParseHead(const std::string& head, Request& r) {
  size_t end = head.find("\r\n");
  const std::string line = head.substr(0, end);
  const size_t a = line.find(' ');
  const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
  if (b == std::string::npos) return false;
  r.method = line.substr(0, a);
  r.path = line.substr(a + 1, b - a - 1);
  if (r.path.compare(0, 7, "http://") == 0) {  // absolute form, as a proxy receives it
    // Searching from 7 skips the slashes of the scheme, so the one found ends the host name.
    const size_t slash = r.path.find('/', 7);
    r.path = slash == std::string::npos ? "/" : r.path.substr(slash);
  }
  // HTTP/1.1 keeps a connection open by default; any other version text closes it after the reply.
  r.keepAlive = line.substr(b + 1) == "HTTP/1.1";
  while (end != std::string::npos && end + 2 < head.size()) {
    const size_t next = head.find("\r\n", end + 2);
    // For the last header next is npos: substr then stops at the end of head, and the loop ends.
    const std::string h = head.substr(end + 2, next - end - 2);
    std::string value;
    if (HeaderIs(h, "Content-Length", value)) {
      r.contentLength = std::strtoul(value.c_str(), nullptr, 10);
      r.hasLength = true;
    } else if (HeaderIs(h, "Connection", value) && LowerAscii(value) == "close") {
      r.keepAlive = false;
    }
    end = next;
  }
  return true;
}

bool Respond(int fd, const SoapAnswer& answer, bool keepAlive) {
  const char* reason = answer.status == 200 ? "OK" : answer.status == 404 ? "Not Found" : "Error";
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason +
                     "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                     std::to_string(answer.body.size()) + "\r\n";
  if (!keepAlive) head += "Connection: close\r\n";
  // One write: a second small one would wait for the peer's delayed acknowledgement.
  const std::string response = head + "\r\n" + answer.body;
  return SendAll(fd, response.data(), response.size());
}

}  // namespace

SoapAnswer AnswerSoapRequest(const std::string& body, const CategoryTable& table, const UpdateOffer& update) {
  CString text;
  Utf8ToWide(body.data(), static_cast<int>(body.size()), text);
  XmlDocument in;
  if (!in.loadXML(text)) return Fault("the request is not XML");
  // [1] takes the first child element of the Body, whatever its name; the branches below decide
  // whether it is served.
  const XmlNode operation =
      in.selectSingleNode(u"/" + ByLocalName(u"Envelope") + u"/" + ByLocalName(u"Body") + u"/*[1]");
  if (!operation) return Fault("no operation");
  CString name = operation.nodeName();
  const int colon = name.Find(u':');
  // With "tns:CheckServer" colon is 3 and the name starts at 4: "CheckServer".
  if (colon >= 0) name = name.Mid(colon + 1);
  CString ns;
  operation.getAttribute(u"xmlns", ns);

  XmlDocument out;
  // Begun before the name is known to be served; the branches that fail return a Fault and drop
  // this document.
  XmlNode response = AppendBody(out).appendElement(name + u"Response");
  response.setAttribute(u"xmlns", ns);
  if (name == soap::kCheckServer) {
    response.appendElement(name + u"Result").put_text(u"0");
  } else if (name == soap::kGetUrlCategories) {
    const XmlNode url = operation.selectSingleNode(ByLocalName(soap::kUrlElement));
    if (!url) return Fault("no URL");
    response.appendElement(name + u"Result").put_text(u"0");
    XmlNode categories = response.appendElement(u"categories");
    // A URL the table does not hold still answers result 0, with an empty categories element.
    if (const std::vector<int32_t>* codes = table.Find(url.text().ToUtf8())) {
      for (const int32_t code : *codes) {
        categories.appendElement(u"Category").appendElement(u"Id").put_text(IntToDecimalStr(code));
      }
    }
  } else if (name == soap::kGetUpdates) {
    response.appendElement(name + u"Result").put_text(u"0");
    XmlNode updates = response.appendElement(u"updates");
    if (update.offered) {
      const XmlNode clientType = operation.selectSingleNode(ByLocalName(soap::kClientTypeElement));
      XmlNode info = updates.appendElement(u"UpdateInfo");
      // Echoes the type the client sent, or an empty text when the request has none.
      info.appendElement(soap::kUpdateTypeElement).put_text(clientType ? clientType.text() : CString());
      info.appendElement(soap::kUpdateCriticalElement).put_text(update.critical ? u"true" : u"false");
      info.appendElement(soap::kUpdateVersionElement).put_text(IntToDecimalStr(update.version));
      info.appendElement(soap::kUpdateFileLinkElement).put_text(CString::FromUtf8(update.fileLink));
    }
  } else {
    return Fault("unknown operation");
  }
  return {200, out.xml().ToUtf8()};
}

void ServeHttpConnection(int fd, const CategoryTable& table, const UpdateOffer& update) {
  std::string buffer;
  for (;;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Checked before each read, so a head that never ends stops at the limit plus at most one
      // chunk.
      if (buffer.size() > kMaxHeaderBytes || !ReceiveMore(fd, buffer)) return;
    }
    Request request;
    if (!ParseHead(buffer.substr(0, headEnd), request) || request.contentLength > kMaxBodyBytes) return;
    // The 4 bytes are the blank-line mark; what remains is the part of the body that came with the
    // head.
    buffer.erase(0, headEnd + 4);
    while (buffer.size() < request.contentLength) {
      if (!ReceiveMore(fd, buffer)) return;
    }
    const std::string body = buffer.substr(0, request.contentLength);
    // Done before the path and method are judged, so that after a refused request the next head is
    // not looked for inside this body.
    buffer.erase(0, request.contentLength);
    SoapAnswer answer;
    if (request.path != CString(soap::kPath).ToUtf8()) {
      answer = {404, ""};
    } else if (request.method != "POST" || !request.hasLength) {
      answer = Fault("only POST with a Content-Length is served");
    } else {
      answer = AnswerSoapRequest(body, table, update);
    }
    if (!Respond(fd, answer, request.keepAlive) || !request.keepAlive) return;
  }
}
