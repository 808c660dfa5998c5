// Reply payloads of the master server, decoded and read as the category request reads them.
#include <cstddef>
#include <cstdint>

#include "categoryclient/msg_protocol.h"
#include "support/string_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const CMsgXPaths paths;
  CString text;
  Utf8ToWide(reinterpret_cast<const char*>(data), static_cast<int>(size), text);
  MsgReply reply;
  CategoryCodes codes;
  ParseMsgReply(paths, text, reply, codes);
  return 0;
}
