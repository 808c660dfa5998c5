// The "ANSI code page": the 8-bit character set that Windows programs exchange plain text
// files in (WideCharToMultiByte and MultiByteToWideChar with CP_ACP), and the conversion of
// texts between it and the system's UTF-16, through iconv.
//
// The code page is the setting BRENVIK_CODEPAGE when the environment has it (an iconv name
// such as "CP1251" or "KOI8-R", or a Windows code page number such as "1251"), else the
// character set of the locale the environment names (LC_ALL, LC_CTYPE, LANG), as a program
// that called setlocale(LC_ALL, "") would have it; the host process's own locale is never
// changed. It is read anew on every conversion.
//
// Like Windows, a conversion never fails on the text: a character the code page cannot
// represent becomes its default character "?", and bytes that are no character of the code
// page become U+FFFD. It fails only when iconv knows no such code page.
#pragma once

#include <string>
#include <string_view>

namespace code_page {

// The iconv name of the code page in use.
std::string Name();

// False, with `out` empty, when iconv cannot convert between UTF-16 and the code page.
bool FromUtf16(std::u16string_view text, std::string* out);
bool ToUtf16(std::string_view bytes, std::u16string* out);

// Between two character sets that iconv names, for texts whose encoding they declare
// (an XML declaration); the same replacements. False when iconv knows either name not.
bool Convert(std::string_view bytes, const std::string& from, const std::string& to, std::string* out);

}  // namespace code_page
