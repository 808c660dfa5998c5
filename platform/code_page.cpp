#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace code_page {
namespace {

constexpr const char* kUtf16 = "UTF-16LE";
static_assert(std::endian::native == std::endian::little, "char16_t texts are handed to iconv as UTF-16LE");

class Converter {
 public:
  Converter(const std::string& from, const std::string& to) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of `in`; where iconv stops at input it cannot convert, `replacement` is
  // written and `skip` says how many bytes of the input that leaves behind.
  template <class Skip>
  void Run(std::string_view in, std::string_view replacement, Skip&& skip, std::string* out) {
    char* next = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
      const size_t done = Step(&next, &left, out);
      if (done != static_cast<size_t>(-1) || errno == E2BIG) continue;
      // EILSEQ or EINVAL: input that is no character of the source. The output goes back
      // to its initial state before the replacement.
      Step(nullptr, nullptr, out);
      out->append(replacement);
      const size_t skipped = std::min(left, std::max<size_t>(1, skip(next, left)));
      next += skipped;
      left -= skipped;
    }
    Step(nullptr, nullptr, out);
  }

 private:
  // One call of iconv into a buffer, whose output is appended; null input flushes.
  size_t Step(char** next, size_t* left, std::string* out) {
    char buffer[4096];
    char* put = buffer;
    size_t room = sizeof buffer;
    const size_t done = iconv(cd_, next, left, &put, &room);
    const int error = errno;
    out->append(buffer, static_cast<size_t>(put - buffer));
    errno = error;
    return done;
  }

  iconv_t cd_;
};

// One UTF-16 character: a surrogate pair, or one unit.
size_t Utf16CharBytes(const char* at, size_t left) {
  if (left < 4) return 2;
  const auto unit = [&](size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(at[i]) | (static_cast<unsigned char>(at[i + 1]) << 8));
  };
  const char16_t first = unit(0);
  return first >= 0xD800 && first <= 0xDBFF && unit(2) >= 0xDC00 && unit(2) <= 0xDFFF ? 4 : 2;
}

size_t OneByte(const char*, size_t) { return 1; }

// What the target writes for a text that converts, or `fallback`.
std::string Encoded(const std::string& to, std::u16string_view text, const char* fallback) {
  Converter converter(kUtf16, to);
  std::string out;
  if (converter.ok()) {
    converter.Run(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2), fallback,
                  Utf16CharBytes, &out);
  }
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace

std::string Name() {
  if (const char* setting = std::getenv("BRENVIK_CODEPAGE"); setting != nullptr && *setting != '\0') {
    const std::string name(setting);
    // A Windows code page number names its "CPnnnn" table.
    if (name.find_first_not_of("0123456789") == std::string::npos) return "CP" + name;
    return name;
  }
  if (locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    std::string name = nl_langinfo_l(CODESET, environment);
    freelocale(environment);
    return name;
  }
  return nl_langinfo(CODESET);
}

bool FromUtf16(std::u16string_view text, std::string* out) {
  out->clear();
  const std::string codePage = Name();
  Converter converter(kUtf16, codePage);
  if (!converter.ok()) return false;
  converter.Run(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * 2),
                Encoded(codePage, u"?", "?"), Utf16CharBytes, out);
  return true;
}

bool ToUtf16(std::string_view bytes, std::u16string* out) {
  out->clear();
  Converter converter(Name(), kUtf16);
  if (!converter.ok()) return false;
  std::string utf16;
  constexpr char kReplacement[] = {static_cast<char>(0xFD), static_cast<char>(0xFF)};
  converter.Run(bytes, std::string_view(kReplacement, 2), OneByte, &utf16);
  out->assign(utf16.size() / 2, u'\0');
  std::memcpy(out->data(), utf16.data(), out->size() * 2);
  return true;
}

bool Convert(std::string_view bytes, const std::string& from, const std::string& to, std::string* out) {
  out->clear();
  Converter converter(from, to);
  if (!converter.ok()) return false;
  converter.Run(bytes, Encoded(to, u"\uFFFD", "?"), OneByte, out);
  return true;
}

}  // namespace code_page
