/*
 * Puts two questions to the master server, each on a connection of its own: which category codes a
 * host has, and whether the server is alive. Both run through ExchangeFrame, which connects,
 * sends, receives and turns failures into an outcome, while a callable from the caller judges the
 * reply. For a category request that callable converts the payload to wide text and passes it to
 * ParseMsgReply. A true from the parser means only that the reply was understood; its code and
 * message id decide whether it counts as an answer.
 */
#include "categoryclient/msg_protocol.h"

#include <memory>

#include "categoryclient/frame_format.h"
#include "categoryclient/tcp_connection.h"
#include "platform/com_error.h"
#include "platform/text.h"
#include "support/exceptions.h"
#include "support/string_helpers.h"

namespace {

void Require(const CComBSTR& s) {
  if (s.m_str == nullptr) _com_issue_error(E_OUTOFMEMORY);
}

// The type, flags and id of a request frame.
struct RequestFrame {
  uint8_t type;
  uint32_t flags;
  uint16_t id;
};

// Sends one frame with `payload` on a connection of its own and hands the reply's flags
// and payload to `read`, whose verdict on the reply is the answer. Not reached, and socket,
// frame and zlib failures, give kTransportFailed; what `read` throws otherwise passes through.
template <typename ReadReply>
LookupOutcome ExchangeFrame(const sockaddr_in& address, DWORD port, const tcp_connection::ConnectionTimeouts& timeouts,
                            const RequestFrame& request, const std::string& payload, ReadReply read) {
  // Tested before the cast below, which would drop the high bits and turn port 65616 into port 80.
  if (port > 0xFFFF) return LookupOutcome::kTransportFailed;
  try {
    tcp_connection::CTcpConnection connection(address, static_cast<uint16_t>(port), timeouts);
    if (!connection.Connect()) return LookupOutcome::kTransportFailed;
    connection.Send(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()),
                    request.type, request.flags, request.id);
    std::vector<uint8_t> reply;
    connection.Receive(reply);
    // `read` runs inside the try block, so a socket or zlib exception from it would also count as
    // a transport failure.
    return read(connection.receivedFlags(), reply) ? LookupOutcome::kAnswered : LookupOutcome::kRefused;
  } catch (const QEB::ExceptionSocket&) {
    return LookupOutcome::kTransportFailed;
  } catch (const QEB::ExceptionDeCompress&) {
    return LookupOutcome::kTransportFailed;
  }
}

}  // namespace

CMsgXPaths::CMsgXPaths()
    : m_msgErrorPath(u"/msg[@error=\"true\"]"),
      m_msgAuthPath(u"/msg[@auth=\"false\"]"),
      m_msgPath(u"/msg"),
      m_errorPath(u"/error"),
      m_errorName(u"error"),
      m_idName(u"id"),
      m_catPath(u"/msg/cat") {
  // Takes the addresses with std::addressof because ATL's CComBSTR overloads the unary & operator.
  for (const CComBSTR* s : {std::addressof(m_msgErrorPath), std::addressof(m_msgAuthPath), std::addressof(m_msgPath),
                            std::addressof(m_errorPath), std::addressof(m_errorName), std::addressof(m_idName),
                            std::addressof(m_catPath)}) {
    Require(*s);
  }
}

CString MakeMsgRequestText(const CString& host) {
  CString request(u"<msg id=\"");
  request += IntToDecimalStr(frame::kMessageId);
  request += u"\" host=\"";
  request += XmlEscapeAttribute(host.str());
  request += u"\"/>";
  return request;
}

LookupOutcome SendMsgRequest(const CMsgXPaths& paths, const sockaddr_in& address, DWORD port, const CString& host,
                             CategoryCodes& codes, const tcp_connection::ConnectionTimeouts& timeouts) {
  std::string request;
  // A host that has no UTF-8 form is refused here, before any connection is made.
  if (!text::Utf16ToUtf8(MakeMsgRequestText(host).str(), request) || request.empty()) return LookupOutcome::kRefused;
  return ExchangeFrame(address, port, timeouts, {frame::kRequestType, frame::kRequestFlags, frame::kRequestId}, request,
                       [&](uint32_t flags, const std::vector<uint8_t>& payload) {
                         // Refused before parsing, so `codes` keeps what the caller had in it.
                         if ((flags & frame::kFlagLiveness) != 0) return false;
                         CString text;
                         Utf8ToWide(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()),
                                    text);
                         MsgReply reply;
                         // The parser alone is not enough: auth="false" parses as true with code
                         // 0x1001. The codes may already be replaced when the id is wrong: a reply
                         // with id 788 and one <cat>5</cat> is refused but leaves {5}.
                         return ParseMsgReply(paths, text, reply, codes) && reply.code == 0 &&
                                reply.messageId == frame::kMessageId;
                       });
}

bool ParseMsgReply(const CMsgXPaths& paths, const CString& text, MsgReply& reply, CategoryCodes& codes) {
  XmlDocument document;
  if (!document.loadXML(text)) return false;
  // Tested before the auth attribute, so a reply that carries both marks reports 0x1000.
  if (document.selectSingleNode(paths.m_msgErrorPath.view())) {
    reply.code = kMsgCodeRefused;
    return false;
  }
  if (document.selectSingleNode(paths.m_msgAuthPath.view())) {
    reply.code = kMsgCodeNotAuthorised;
    return true;
  }
  const XmlNode msg = document.selectSingleNode(paths.m_msgPath.view());
  if (!msg) {
    const XmlNode error = document.selectSingleNode(paths.m_errorPath.view());
    if (!error || !ReadErrorNode(error, reply)) return false;
    // A root <error> has no message around it, so its own id stands in. With id 789 and code 0
    // SendMsgRequest therefore takes it as an answer, and `codes` stays as it was.
    reply.messageId = reply.errorId;
    return true;
  }
  const XmlNode error = msg.selectSingleNode(paths.m_errorName.view());
  // An error inside <msg> returns before the message id is read. It stays 0 in a fresh reply, so
  // SendMsgRequest refuses such a reply even when its code is 0.
  if (error) return ReadErrorNode(error, reply);
  CString id;
  if (msg.attributeCount() == 0 || !msg.getAttribute(paths.m_idName.view(), id)) return false;
  reply.messageId = LeadingDecimalToInt(id.str());
  const std::vector<XmlNode> cats = document.selectNodes(paths.m_catPath.view());
  codes.resize(cats.size());
  // Every <cat> takes a slot, whatever its text: "x" gives 0 and " 7" gives 7.
  for (size_t i = 0; i < cats.size(); ++i) codes[i] = LeadingDecimalToInt(cats[i].text().str());
  return true;
}

bool ReadErrorNode(const XmlNode& element, MsgReply& reply) {
  if (element.attributeCount() == 0) return false;
  CString value;
  // Stored before the code is looked for, so a false return can still leave `errorId` set.
  if (element.getAttribute(u"id", value)) reply.errorId = LeadingDecimalToInt(value.str());
  if (!element.getAttribute(u"code", value)) return false;
  reply.code = LeadingDecimalToInt(value.str());
  if (element.getAttribute(u"text", value)) reply.text = value;
  return true;
}

bool CheckMasterServer(const sockaddr_in& address, DWORD port, const tcp_connection::ConnectionTimeouts& timeouts) {
  // Refused and unreachable both come out as false; callers cannot tell them apart.
  return ExchangeFrame(address, port, timeouts, {frame::kLivenessType, frame::kLivenessFlags, frame::kLivenessId},
                       std::string(), [](uint32_t flags, const std::vector<uint8_t>& payload) {
                         return (flags & frame::kFlagLiveness) != 0 && payload.empty();
                       }) == LookupOutcome::kAnswered;
}
