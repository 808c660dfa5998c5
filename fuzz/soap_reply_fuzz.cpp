// Web-service replies, decoded and read as CheckServer and GetUrlCategories read them.
#include <cstddef>
#include <cstdint>

#include "categoryclient/soap_client.h"
#include "categoryclient/soap_format.h"
#include "support/string_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CString text;
  Utf8ToWide(reinterpret_cast<const char*>(data), static_cast<int>(size), text);
  ReadCheckServerReply(text);
  CategoryCodes codes;
  ReadUrlCategoriesReply(text, soap::kUrlCategoriesResultPath, soap::kCategoryPath, codes);
  return 0;
}
