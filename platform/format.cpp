/*
 * Expands printf directives in UTF-16 text from a list of typed arguments. FormatArgs walks the
 * format once, copies plain text and parses each directive into a Spec; Emit then picks the
 * argument's value by its kind and cuts it to the length asked for, Digits turns numbers into
 * text, and Pad adds precision, sign and width. Arguments are used strictly in order, one for each
 * directive except %%.
 */
#include "platform/format.h"

#include "platform/text.h"

namespace text {
namespace {

struct Spec {
  bool left = false, zero = false, plus = false, space = false, alt = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: "%.0d" prints nothing for the value 0,
  // while "%d" prints "0".
  int precision = -1;
  int length = 0;  // 0 int, 1 h, 2 l, 3 ll
  char16_t conv = 0;
};

// Takes the lowest digit first and inserts it at the front. Zero is handled apart, since the loop
// would leave it empty.
std::u16string Digits(uint64_t v, unsigned base, bool upper) {
  if (v == 0) return u"0";
  std::u16string d;
  while (v != 0) {
    const unsigned r = static_cast<unsigned>(v % base);
    d.insert(d.begin(), static_cast<char16_t>(r < 10 ? u'0' + r : (upper ? u'A' : u'a') + r - 10));
    v /= base;
  }
  return d;
}

// Precision sets the least number of digits, then width fills the rest. Zeros go between sign and
// digits, so "%05d" of -12 gives "-0012", while spaces go before the sign. Left alignment wins
// over zero filling, and a precision turns zero filling off.
void Pad(std::u16string& out, const Spec& spec, std::u16string_view sign, std::u16string body) {
  if (spec.precision >= 0 && spec.conv != u's' && spec.conv != u'c') {
    if (spec.precision == 0 && body == u"0") body.clear();
    while (body.size() < static_cast<size_t>(spec.precision)) body.insert(body.begin(), u'0');
  }
  const size_t len = sign.size() + body.size();
  const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
  if (len >= width) {
    out.append(sign);
    out.append(body);
  } else if (spec.left) {
    out.append(sign);
    out.append(body);
    out.append(width - len, u' ');
  } else if (spec.zero && spec.precision < 0 && spec.conv != u's' && spec.conv != u'c') {
    out.append(sign);
    out.append(width - len, u'0');
    out.append(body);
  } else {
    out.append(width - len, u' ');
    out.append(sign);
    out.append(body);
  }
}

// Both l and no length mean 32 bits, since long has 32 bits on Windows. So "%x" of -1, widened to
// 64 bits on the way in, prints ffffffff and not sixteen digits.
uint64_t Truncate(uint64_t v, int length) {
  switch (length) {
    case 1: return static_cast<uint16_t>(v);
    case 3: return v;
    default: return static_cast<uint32_t>(v);
  }
}

int64_t TruncateSigned(int64_t v, int length) {
  switch (length) {
    case 1: return static_cast<int16_t>(v);
    case 3: return v;
    default: return static_cast<int32_t>(v);
  }
}

void Emit(std::u16string& out, const Spec& spec, const FormatArg* arg) {
  if (arg == nullptr) return;
  switch (spec.conv) {
    case u'd':
    case u'i': {
      int64_t v;
      if (arg->kind == FormatArg::Kind::kSigned) v = TruncateSigned(arg->s, spec.length);
      else if (arg->kind == FormatArg::Kind::kUnsigned) v = TruncateSigned(static_cast<int64_t>(arg->u), spec.length);
      else return;
      // Negated as unsigned, because the lowest int64_t has no positive counterpart and -v would
      // overflow.
      const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::u16string_view sign = v < 0 ? u"-" : spec.plus ? u"+" : spec.space ? u" " : u"";
      Pad(out, spec, sign, Digits(mag, 10, false));
      return;
    }
    case u'u':
    case u'x':
    case u'X':
    case u'o': {
      uint64_t v;
      if (arg->kind == FormatArg::Kind::kSigned) v = static_cast<uint64_t>(arg->s);
      else if (arg->kind == FormatArg::Kind::kUnsigned) v = arg->u;
      else return;
      v = Truncate(v, spec.length);
      const unsigned base = spec.conv == u'u' ? 10 : spec.conv == u'o' ? 8 : 16;
      std::u16string_view prefix;
      if (spec.alt && v != 0) prefix = spec.conv == u'x' ? u"0x" : spec.conv == u'X' ? u"0X" : spec.conv == u'o' ? u"0" : u"";
      Pad(out, spec, prefix, Digits(v, base, spec.conv == u'X'));
      return;
    }
    case u'c': {
      uint64_t v = arg->kind == FormatArg::Kind::kSigned ? static_cast<uint64_t>(arg->s) : arg->u;
      Pad(out, spec, u"", std::u16string(1, static_cast<char16_t>(v)));
      return;
    }
    case u's': {
      std::u16string body;
      if (arg->isNull) body = u"(null)";
      else if (arg->kind == FormatArg::Kind::kWide) body = std::u16string(arg->wide);
      else if (arg->kind == FormatArg::Kind::kNarrow) body = FromUtf8Lossy(arg->narrow);
      else return;
      // Precision is the upper limit for text, counted in UTF-16 units: "%.2s" of "abcdef" gives
      // "ab".
      if (spec.precision >= 0 && body.size() > static_cast<size_t>(spec.precision)) body.resize(spec.precision);
      Pad(out, spec, u"", std::move(body));
      return;
    }
    default:
      return;
  }
}

}  // namespace

std::u16string FormatArgs(std::u16string_view f, std::span<const FormatArg> args) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') {
      out.push_back(f[i]);
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == u'%') {
      out.push_back(u'%');
      ++i;
      continue;
    }
    Spec spec;
    size_t j = i + 1;
    // Flags come before the width, so in "%08lx" the 0 is a flag and the 8 is the width.
    for (; j < f.size(); ++j) {
      const char16_t c = f[j];
      if (c == u'-') spec.left = true;
      else if (c == u'0') spec.zero = true;
      else if (c == u'+') spec.plus = true;
      else if (c == u' ') spec.space = true;
      else if (c == u'#') spec.alt = true;
      else break;
    }
    while (j < f.size() && f[j] >= u'0' && f[j] <= u'9') spec.width = spec.width * 10 + (f[j++] - u'0');
    if (j < f.size() && f[j] == u'.') {
      spec.precision = 0;
      ++j;
      while (j < f.size() && f[j] >= u'0' && f[j] <= u'9') spec.precision = spec.precision * 10 + (f[j++] - u'0');
    }
    if (j < f.size() && f[j] == u'h') {
      spec.length = 1;
      ++j;
    } else if (j < f.size() && f[j] == u'l') {
      spec.length = 2;
      ++j;
      if (j < f.size() && f[j] == u'l') {
        spec.length = 3;
        ++j;
      }
    }
    // A format that ends inside a directive loses that unfinished directive; the text before it is
    // kept.
    if (j >= f.size()) break;
    spec.conv = f[j];
    Emit(out, spec, next < args.size() ? &args[next] : nullptr);
    // Moves on even when Emit printed nothing, so an argument of the wrong kind does not shift the
    // ones after it.
    ++next;
    i = j;
  }
  return out;
}

}  // namespace text
