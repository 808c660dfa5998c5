// The one form in which hosts compare: ASCII letters in lower case, and each label written
// in another script in its IDNA ASCII form (UTS #46 processing, non-transitional, as browsers
// send hosts), so that "Пример.РФ", "пример.рф" and "XN--E1AFMKFD.XN--P1AI" all become
// "xn--e1afmkfd.xn--p1ai". The list writers and the URL check fold hosts here, and so store
// and look up one form.
//
// Stars at either end of a label (list patterns) and a ":port" after it stay around the
// label; a label that IDNA refuses (or that is no valid UTF-16) keeps its text, ASCII folded,
// and so still compares with itself. Work and output grow with the host's length alone.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

// `host` in the form above. ASCII-only text costs no more than the lower-casing.
std::u16string FoldHost(std::u16string_view host);
// The same, appended to `out`.
void AppendFoldedHost(std::u16string& out, std::u16string_view host);
