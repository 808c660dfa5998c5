#include "categoryclient/msg_protocol.h"

#include <memory>

#include "categoryclient/frame_format.h"
#include "categoryclient/tcp_connection.h"
#include "platform/com_error.h"
#include "platform/text.h"
#include "support/exceptions.h"
#include "support/string_helpers.h"

namespace {

CString Text(const CComBSTR& s) { return CString(s.view()); }

void Require(const CComBSTR& s) {
  if (s.m_str == nullptr) _com_issue_error(E_OUTOFMEMORY);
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

bool SendMsgRequest(const CMsgXPaths& paths, const sockaddr_in& address, DWORD port, const CString& host,
                    CategoryCodes& codes) {
  if (port > 0xFFFF) return false;
  try {
    tcp_connection::CTcpConnection connection(address, static_cast<uint16_t>(port));
    if (!connection.Connect()) return false;
    std::string request;
    if (!text::Utf16ToUtf8(MakeMsgRequestText(host).str(), request) || request.empty()) return false;
    connection.Send(reinterpret_cast<const uint8_t*>(request.data()), static_cast<uint32_t>(request.size()),
                    frame::kRequestType, frame::kRequestFlags, frame::kRequestId);
    std::vector<uint8_t> payload;
    connection.Receive(payload);
    if ((connection.receivedFlags() & frame::kFlagLiveness) != 0) return false;
    CString text;
    Utf8ToWide(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()), text);
    MsgReply reply;
    return ParseMsgReply(paths, text, reply, codes) && reply.code == 0 && reply.messageId == frame::kMessageId;
  } catch (const QEB::ExceptionSocket&) {
    return false;
  } catch (const QEB::ExceptionDeCompress&) {
    return false;
  }
}

bool ParseMsgReply(const CMsgXPaths& paths, const CString& text, MsgReply& reply, CategoryCodes& codes) {
  XmlDocument document;
  if (!document.loadXML(text)) return false;
  if (document.selectSingleNode(Text(paths.m_msgErrorPath))) {
    reply.code = kMsgCodeRefused;
    return false;
  }
  if (document.selectSingleNode(Text(paths.m_msgAuthPath))) {
    reply.code = kMsgCodeNotAuthorised;
    return true;
  }
  const XmlNode msg = document.selectSingleNode(Text(paths.m_msgPath));
  if (!msg) {
    const XmlNode error = document.selectSingleNode(Text(paths.m_errorPath));
    if (!error || !ReadErrorNode(error, reply)) return false;
    reply.messageId = reply.errorId;
    return true;
  }
  const XmlNode error = msg.selectSingleNode(Text(paths.m_errorName));
  if (error) return ReadErrorNode(error, reply);
  CString id;
  if (msg.attributeCount() == 0 || !msg.getAttribute(Text(paths.m_idName), id)) return false;
  reply.messageId = LeadingDecimalToInt(id.str());
  const std::vector<XmlNode> cats = document.selectNodes(Text(paths.m_catPath));
  codes.resize(cats.size());
  for (size_t i = 0; i < cats.size(); ++i) codes[i] = LeadingDecimalToInt(cats[i].text().str());
  return true;
}

bool ReadErrorNode(const XmlNode& element, MsgReply& reply) {
  if (element.attributeCount() == 0) return false;
  CString value;
  if (element.getAttribute(u"id", value)) reply.errorId = LeadingDecimalToInt(value.str());
  if (!element.getAttribute(u"code", value)) return false;
  reply.code = LeadingDecimalToInt(value.str());
  if (element.getAttribute(u"text", value)) reply.text = value;
  return true;
}

bool CheckMasterServer(const sockaddr_in& address, DWORD port) {
  if (port > 0xFFFF) return false;
  try {
    tcp_connection::CTcpConnection connection(address, static_cast<uint16_t>(port));
    if (!connection.Connect()) return false;
    connection.Send(nullptr, 0, frame::kLivenessType, frame::kLivenessFlags, frame::kLivenessId);
    std::vector<uint8_t> payload;
    connection.Receive(payload);
    return (connection.receivedFlags() & frame::kFlagLiveness) != 0 && payload.empty();
  } catch (const QEB::ExceptionSocket&) {
    return false;
  } catch (const QEB::ExceptionDeCompress&) {
    return false;
  }
}
