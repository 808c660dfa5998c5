/*
 * Runs the conversions under code pages chosen through BRENVIK_CODEPAGE. Each test keeps a
 * CodePageSetting alive while it converts, because the variable is read again on every conversion.
 * The environment belongs to the whole process, so these tests must not run in parallel threads.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace {

// Sets BRENVIK_CODEPAGE for one test and puts back what was there.
class CodePageSetting {
 public:
  explicit CodePageSetting(const char* value) {
    // Copied into a string, since a later setenv may invalidate the pointer from getenv.
    if (const char* old = getenv("BRENVIK_CODEPAGE")) old_ = old;
    if (value != nullptr) {
      setenv("BRENVIK_CODEPAGE", value, 1);
    } else {
      unsetenv("BRENVIK_CODEPAGE");
    }
  }
  ~CodePageSetting() {
    if (old_) {
      setenv("BRENVIK_CODEPAGE", old_->c_str(), 1);
    } else {
      unsetenv("BRENVIK_CODEPAGE");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(CodePage, TheSettingNamesTheCodePageAndANumberItsWindowsTable) {
  {
    CodePageSetting setting("KOI8-R");
    EXPECT_EQ(code_page::Name(), "KOI8-R");
  }
  {
    CodePageSetting setting("1251");
    EXPECT_EQ(code_page::Name(), "CP1251");
  }
  CodePageSetting setting(nullptr);
  EXPECT_FALSE(code_page::Name().empty()) << "the locale's character set stands in";
}

TEST(CodePage, Cp1251TextGoesBothWaysAndWhatItCannotHoldBecomesItsDefaultCharacter) {
  CodePageSetting setting("CP1251");
  std::string bytes;
  ASSERT_TRUE(code_page::FromUtf16(u"-,пример.рф/Путь", &bytes));
  EXPECT_EQ(bytes, "-,\xEF\xF0\xE8\xEC\xE5\xF0.\xF0\xF4/\xCF\xF3\xF2\xFC");
  std::u16string text;
  ASSERT_TRUE(code_page::ToUtf16(bytes, &text));
  EXPECT_EQ(text, u"-,пример.рф/Путь");

  std::u16string mixed = u"a\u4E2Db\U0001F600c";
  // A lone high surrogate before d: only its own two bytes are skipped, so d survives.
  mixed += static_cast<char16_t>(0xD800);
  mixed += u'd';
  ASSERT_TRUE(code_page::FromUtf16(mixed, &bytes));
  EXPECT_EQ(bytes, "a?b?c?d") << "one default character per character, a pair and a lone surrogate included";
}

TEST(CodePage, BytesThatAreNoCharacterBecomeTheReplacementCharacter) {
  CodePageSetting setting("UTF-8");
  std::u16string text;
  // The literal is split because b would otherwise count as another hex digit after FF. The final
  // C3 starts a sequence that is never completed, and it too gives one U+FFFD.
  ASSERT_TRUE(code_page::ToUtf16("a\xFF" "b\xC3", &text));
  EXPECT_EQ(text, u"a\uFFFDb\uFFFD");
}

TEST(CodePage, AnUnknownCodePageFailsTheConversion) {
  CodePageSetting setting("NO-SUCH-CODEPAGE");
  // Starts non-empty to show that a failed conversion clears the output.
  std::string bytes = "left";
  EXPECT_FALSE(code_page::FromUtf16(u"x", &bytes));
  EXPECT_TRUE(bytes.empty());
  std::u16string text;
  EXPECT_FALSE(code_page::ToUtf16("x", &text));
  std::string out;
  EXPECT_FALSE(code_page::Convert("x", "NO-SUCH-CODEPAGE", "UTF-8", &out));
}

TEST(CodePage, LongTextsConvertWhole) {
  CodePageSetting setting("CP1251");
  // This letter is the single byte 0xFF in CP1251, so the 100000 bytes of output need many rounds
  // of the converter's 4096-byte buffer.
  std::u16string text(100000, u'я');
  std::string bytes;
  ASSERT_TRUE(code_page::FromUtf16(text, &bytes));
  EXPECT_EQ(bytes, std::string(100000, '\xFF'));
  std::u16string back;
  ASSERT_TRUE(code_page::ToUtf16(bytes, &back));
  EXPECT_EQ(back, text);
}

}  // namespace
