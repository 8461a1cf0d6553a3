#include <string>

#include <gtest/gtest.h>

#include "core/text/ascii.hpp"
#include "core/text/utf8.hpp"

namespace tesmar::core::text {
namespace {

TEST(Utf8, Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"é € 😀", true},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
      {"a\x80", false},            // lone continuation
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  EXPECT_EQ(utf8_char_count("aé😀"), 3u);
  std::size_t len = 0;
  EXPECT_EQ(decode_utf8("€x", &len), U'€');
  EXPECT_EQ(len, 3u);
}

TEST(Utf8, LossyDecodingReplacesEachIllFormedByte) {
  EXPECT_EQ(to_utf8_lossy("é ok"), "é ok");
  EXPECT_EQ(to_utf8_lossy("a\xff\xfe"
                          "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(to_utf8_lossy("x\xc3"), "x\xEF\xBF\xBD");  // truncated at the end
}

TEST(Trim, UnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \r\n", "a"},
      {"\xc2\x85"
       "a"
       "\xc2\xa0",
       "a"},  // U+0085, U+00A0
      {"\xe3\x80\x80"
       "a"
       "\xe2\x80\xa8",
       "a"},  // U+3000, U+2028
      {"\xe2\x80\x8b"
       "a",
       "\xe2\x80\x8b"
       "a"},  // U+200B is not white space
      {"\xe1\xa0\x8e"
       "a",
       "\xe1\xa0\x8e"
       "a"},  // U+180E is not white space
      {"   ", ""},
      {"\xff ", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_TRUE(is_blank(" \xe2\x80\x83 "));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Ascii, CaseChangesOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lowercase("Api.EXAMPLE.com/É"), "api.example.com/É");
  EXPECT_EQ(to_ascii_uppercase("abc-é"), "ABC-é");
  EXPECT_TRUE(eq_ignore_ascii_case("Content-Type", "content-type"));
  EXPECT_FALSE(eq_ignore_ascii_case("É", "é"));
  EXPECT_FALSE(eq_ignore_ascii_case("a", "ab"));
}

TEST(Utf8, AppendWritesTheShortestFormAtEachLengthBoundary) {
  struct Case {
    char32_t c;
    std::string_view want;
  };
  constexpr Case kCases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : kCases) {
    std::string out = "x";
    append_utf8(out, c.c);
    EXPECT_EQ(out, "x" + std::string(c.want)) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(decode_utf8(out.substr(1)), c.c);
  }
}

}  // namespace
}  // namespace tesmar::core::text
