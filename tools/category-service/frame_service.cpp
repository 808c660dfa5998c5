/*
 * Serves one framed request on a connected socket. ServeFrameConnection reads the frame, has
 * AnswerMessage turn its XML text into reply XML, and sends that back under the request's type and
 * id. A liveness frame skips the XML step and gets an empty payload. Closing the socket is left to
 * the caller.
 */
#include "tools/category-service/frame_service.h"

#include "categoryclient/frame.h"
#include "categoryclient/frame_format.h"
#include "platform/socket.h"
#include "platform/xml_document.h"
#include "support/exceptions.h"
#include "support/string_helpers.h"

namespace {

std::string Refusal() { return "<error id=\"0\" code=\"1\" text=\"bad request\"/>"; }

}  // namespace

std::string AnswerMessage(const std::vector<uint8_t>& request, const CategoryTable& table) {
  CString text;
  Utf8ToWide(reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), text);
  XmlDocument in;
  CString id, host;
  // The order matters: the document element is looked at only once the text has loaded.
  if (!in.loadXML(text) || in.documentElement().nodeName() != u"msg" ||
      !in.documentElement().getAttribute(u"id", id) || !in.documentElement().getAttribute(u"host", host)) {
    return Refusal();
  }
  XmlDocument out;
  XmlNode msg = out.appendElement(u"msg");
  msg.setAttribute(u"id", id);
  // An unknown host gets the same reply as one with an empty list: a msg with the id and no cat
  // elements.
  if (const std::vector<int32_t>* codes = table.Find(host.ToUtf8())) {
    for (const int32_t code : *codes) msg.appendElement(u"cat").put_text(IntToDecimalStr(code));
  }
  return out.xml().ToUtf8();
}

void ServeFrameConnection(int fd, const CategoryTable& table) {
  try {
    tcp_connection::ReceivedFrame request;
    std::vector<uint8_t> payload;
    tcp_connection::ReadFrame(
        [fd](uint8_t* buffer, size_t length) {
          // Throwing is how a short read or timeout leaves ReadFrame; the handler below then ends
          // the connection without a reply.
          if (!ReceiveExactly(fd, buffer, length)) throw QEB::ExceptionSocket(0);
        },
        nullptr, request, payload);
    const bool liveness = (request.flags & frame::kFlagLiveness) != 0;
    const std::string answer = liveness ? std::string() : AnswerMessage(payload, table);
    // The trailer flag is copied from the request, so a reply has it only if the request did.
    const uint32_t flags = (liveness ? frame::kFlagLiveness | frame::kFlagNoDigest : frame::kFlagCompressed) |
                           (request.flags & frame::kFlagTrailer);
    const std::vector<uint8_t> reply =
        tcp_connection::BuildOutgoingFrame(reinterpret_cast<const uint8_t*>(answer.data()),
                                           static_cast<uint32_t>(answer.size()), flags,
                                           static_cast<uint8_t>(request.type), request.id);
    SendAll(fd, reply.data(), reply.size());
  } catch (const QEB::ExceptionSocket&) {
    // A request that does not read gets no reply.
  } catch (const QEB::ExceptionDeCompress&) {
  }
}
