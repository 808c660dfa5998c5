// printf-style formatting of wide text, type-checked at the call: the system's message
// and dump texts are written as printf formats, and this keeps them verbatim.
//
// Directives: %[flags][width][.precision][h|l|ll]{d,i,u,x,X,o,c,s,%}; flags - 0 + space #.
// %s takes any text argument (UTF-16 or ASCII/UTF-8); a null pointer prints "(null)".
// A directive without a matching argument, or of the wrong kind, prints nothing for it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace text {

struct FormatArg {
  enum class Kind { kSigned, kUnsigned, kWide, kNarrow };
  Kind kind;
  int64_t s = 0;
  uint64_t u = 0;
  std::u16string_view wide;
  std::string_view narrow;
  bool isNull = false;
};

std::u16string FormatArgs(std::u16string_view format, std::span<const FormatArg> args);

template <typename T>
FormatArg MakeFormatArg(const T& value) {
  FormatArg a{};
  using D = std::decay_t<T>;
  if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char16_t>) {
    a.kind = FormatArg::Kind::kWide;
    a.wide = std::u16string_view(value);
  } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
    a.kind = FormatArg::Kind::kNarrow;
    a.narrow = std::string_view(value);
  } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
    a.kind = FormatArg::Kind::kWide;
    if (value == nullptr) a.isNull = true;
    else a.wide = std::u16string_view(value);
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = FormatArg::Kind::kNarrow;
    if (value == nullptr) a.isNull = true;
    else a.narrow = std::string_view(value);
  } else if constexpr (std::is_convertible_v<const T&, std::u16string_view>) {
    a.kind = FormatArg::Kind::kWide;
    a.wide = std::u16string_view(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    a.kind = FormatArg::Kind::kNarrow;
    a.narrow = std::string_view(value);
  } else if constexpr (std::is_same_v<D, char16_t>) {
    a.kind = FormatArg::Kind::kUnsigned;
    a.u = value;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::Kind::kSigned;
    a.s = value;
  } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
    a.kind = FormatArg::Kind::kUnsigned;
    a.u = static_cast<uint64_t>(value);
  } else {
    static_assert(sizeof(T) == 0, "unsupported format argument");
  }
  return a;
}

template <typename... Args>
std::u16string Format(std::u16string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> list{MakeFormatArg(args)...};
  return FormatArgs(format, list);
}

}  // namespace text
