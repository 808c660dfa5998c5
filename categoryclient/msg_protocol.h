// The message protocol of the master server over framed connections: a category request
// <msg id="789" host="..."/> answered by <msg id="789"> with one <cat> per code, and the
// liveness check of an empty frame.
#pragma once

#include <netinet/in.h>

#include "categoryclient/category_codes.h"
#include "categoryclient/tcp_connection.h"
#include "platform/bstr.h"
#include "platform/cstring.h"
#include "platform/win_types.h"
#include "platform/xml_document.h"

// The selection expressions and attribute names the reply reader uses, as COM strings.
// Made once and shared by the lookups, which only read it.
class CMsgXPaths {
 public:
  // Throws _com_error(E_OUTOFMEMORY) when a string cannot be made.
  CMsgXPaths();

  CComBSTR m_msgErrorPath;  // /msg[@error="true"]
  CComBSTR m_msgAuthPath;   // /msg[@auth="false"]
  CComBSTR m_msgPath;       // /msg
  CComBSTR m_errorPath;     // /error
  CComBSTR m_errorName;     // error
  CComBSTR m_idName;        // id
  CComBSTR m_catPath;       // /msg/cat
};

// Codes of the replies that refuse a request.
inline constexpr int32_t kMsgCodeRefused = 0x1000;
inline constexpr int32_t kMsgCodeNotAuthorised = 0x1001;

// What the reader found in a reply.
struct MsgReply {
  int32_t messageId = 0;
  int32_t errorId = 0;
  int32_t code = 0;
  CString text;
};

// <msg id="789" host="..."/> with the host escaped as an attribute value.
CString MakeMsgRequestText(const CString& host);

// Asks the master server for the codes of `host`: kAnswered only when it answered message
// 789 with no error code; kRefused for any other reply (and for a host that cannot be
// sent); kTransportFailed when it was not reached, or for a socket, frame or zlib failure
// (`port` must fit 16 bits).
LookupOutcome SendMsgRequest(const CMsgXPaths& paths, const sockaddr_in& address, DWORD port, const CString& host,
                             CategoryCodes& codes, const tcp_connection::ConnectionTimeouts& timeouts = {});

// Reads a reply: a refusal (error="true", code 0x1000) gives false, a not-authorised reply
// (auth="false", code 0x1001) true, an error element its ReadErrorNode result, and an
// answer its id and the codes of its <cat> elements in document order (replacing `codes`).
bool ParseMsgReply(const CMsgXPaths& paths, const CString& text, MsgReply& reply, CategoryCodes& codes);

// Reads the id (optional), code (required) and text (optional) attributes of an error
// element; false without attributes or without code.
bool ReadErrorNode(const XmlNode& element, MsgReply& reply);

// True when the master server answers the liveness frame with an empty liveness frame.
bool CheckMasterServer(const sockaddr_in& address, DWORD port, const tcp_connection::ConnectionTimeouts& timeouts = {});
