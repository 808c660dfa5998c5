#include "tools/category-service/frame_service.h"

#include "categoryclient/frame.h"
#include "categoryclient/frame_format.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "platform/xml_document.h"
#include "support/exceptions.h"

namespace {

std::string Refusal() { return "<error id=\"0\" code=\"1\" text=\"bad request\"/>"; }

}  // namespace

std::string AnswerMessage(const std::vector<uint8_t>& request, const CategoryTable& table) {
  std::u16string text;
  if (!text::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(request.data()), request.size()), text)) {
    return Refusal();
  }
  XmlDocument in;
  CString id, host;
  if (!in.loadXML(CString(text)) || in.documentElement().nodeName() != u"msg" ||
      !in.documentElement().getAttribute(u"id", id) || !in.documentElement().getAttribute(u"host", host)) {
    return Refusal();
  }
  XmlDocument out;
  XmlNode msg = out.appendElement(u"msg");
  msg.setAttribute(u"id", id);
  if (const std::vector<int32_t>* codes = table.Find(host.ToUtf8())) {
    for (const int32_t code : *codes) msg.appendElement(u"cat").put_text(CString(text::FromUtf8Lossy(std::to_string(code))));
  }
  return out.xml().ToUtf8();
}

void ServeFrameConnection(int fd, const CategoryTable& table) {
  try {
    tcp_connection::ReceivedFrame request;
    std::vector<uint8_t> payload;
    tcp_connection::ReadFrame(
        [fd](uint8_t* buffer, size_t length) {
          if (!ReceiveExactly(fd, buffer, length)) throw QEB::ExceptionSocket(0);
        },
        nullptr, request, payload);
    const uint32_t trailer = request.flags & frame::kFlagTrailer;
    const auto type = static_cast<uint8_t>(request.type);
    std::vector<uint8_t> reply;
    if ((request.flags & frame::kFlagLiveness) != 0) {
      reply = tcp_connection::BuildFrame(nullptr, 0, 0, frame::kFlagLiveness | frame::kFlagNoDigest | trailer, type,
                                         request.id);
    } else {
      const std::string answer = AnswerMessage(payload, table);
      const std::vector<uint8_t> packed =
          tcp_connection::CompressPayload(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
      reply = tcp_connection::BuildFrame(packed.data(), static_cast<uint32_t>(packed.size()),
                                         static_cast<uint32_t>(answer.size()), frame::kFlagCompressed | trailer, type,
                                         request.id);
    }
    SendAll(fd, reply.data(), reply.size());
  } catch (const QEB::ExceptionSocket&) {
    // A request that does not read gets no reply.
  } catch (const QEB::ExceptionDeCompress&) {
  }
}
