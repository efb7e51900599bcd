// Payload names as Windows spells them, and the ones it cannot hold: pure
// functions, run on the host.
#include "platform/win32/windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace velk {
namespace {

const char* problem_of(const std::string& part) {
  return windows_name_problem(part.data(), part.size());
}

struct NameCase {
  std::string name;
  const char* problem;  // null: Windows can hold it
};

class WindowsNameTest : public testing::TestWithParam<NameCase> {};

// A null expectation requires no problem; otherwise ASSERT_NE ends the case on a null result, so
// the reason text is only compared when one was reported.
TEST_P(WindowsNameTest, IsHeldOrRefusedWithItsReason) {
  const NameCase& c = GetParam();
  const char* problem = problem_of(c.name);
  if (c.problem == nullptr) {
    EXPECT_EQ(nullptr, problem) << c.name;
  } else {
    ASSERT_NE(nullptr, problem) << c.name;
    EXPECT_STREQ(c.problem, problem) << c.name;
  }
}

// These strings are compared by content with EXPECT_STREQ, so they must match the library's
// wording character for character.
constexpr char kControl[] = "holds a control character";
constexpr char kReserved[] = "holds one of < > : \" | ? *";
constexpr char kTrailing[] = "ends with a dot or a space";
constexpr char kDevice[] = "is a device name on Windows";

// The accepted cases are near misses: CONSOLE, COM10, LPT, NULL.TXT and CONFIG.DAT pass because
// only a whole device stem is refused. A stem counts even in lower case, before any extension, or
// with a space before the dot, as in "NUL .TXT". "." and ".." pass, but "..." ends with a dot.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsNameTest,
    testing::Values(
        NameCase{"README.TXT", nullptr}, NameCase{".", nullptr},
        NameCase{"..", nullptr}, NameCase{".PROFILE", nullptr},
        NameCase{"CAF\x90.TXT", nullptr},  // code page 437 'É'
        NameCase{"CONFIG.DAT", nullptr}, NameCase{"CONSOLE", nullptr},
        NameCase{"COM10", nullptr}, NameCase{"LPT", nullptr},
        NameCase{"NULL.TXT", nullptr}, NameCase{"A B", nullptr},
        NameCase{"A:B", kReserved}, NameCase{"WHAT?", kReserved},
        NameCase{"*.TXT", kReserved}, NameCase{"<A>", kReserved},
        NameCase{"A|B", kReserved}, NameCase{"\"A\"", kReserved},
        NameCase{"TAB\tNAME", kControl}, NameCase{"\x1b[2J", kControl},
        NameCase{"README.", kTrailing}, NameCase{"README ", kTrailing},
        NameCase{"...", kTrailing}, NameCase{"CON", kDevice},
        NameCase{"con", kDevice}, NameCase{"PRN.TXT", kDevice},
        NameCase{"AUX.TAR.GZ", kDevice}, NameCase{"NUL .TXT", kDevice},
        NameCase{"COM1", kDevice}, NameCase{"com9.log", kDevice},
        NameCase{"COM0", kDevice}, NameCase{"LPT1", kDevice},
        NameCase{"LPT\xFD", kDevice},  // code page 437 '²'
        NameCase{"CONIN$", kDevice}, NameCase{"CONOUT$.X", kDevice}));

// The path uses backslashes. On a problem the call returns true and points part into the path with
// its length, so "NUL" is reported alone, not the whole path.
TEST(WindowsNamesTest, PathPartsAreCheckedOneByOne) {
  const char* problem = nullptr;
  const char* part = nullptr;
  size_t length = 0;
  std::string path = "DOCS\\NUL\\A.TXT";
  ASSERT_TRUE(
      find_windows_name_problem(path.c_str(), &problem, &part, &length));
  EXPECT_STREQ(kDevice, problem);
  EXPECT_EQ("NUL", std::string(part, length));
  // A mixed "\\" and "/" path with no bad part returns false, and both characters separate parts.
  EXPECT_FALSE(
      find_windows_name_problem(".\\DOCS/A.TXT", &problem, &part, &length));
}

// Payload bytes are mapped to UTF-8 and every separator becomes a backslash. A path with a device
// or reserved character yields false.
TEST(WindowsNamesTest, PayloadPathsBecomeUtf8WithBackslashes) {
  char out[64];
  ASSERT_TRUE(
      windows_path_from_payload(".\\DOCS/CAF\x90.TXT", out, sizeof out));
  EXPECT_STREQ(".\\DOCS\\CAF\u00C9.TXT", out);
  EXPECT_FALSE(windows_path_from_payload(".\\AUX", out, sizeof out));
  EXPECT_FALSE(windows_path_from_payload("A:B", out, sizeof out));
  // "\x90" takes two bytes in UTF-8: 3 + 1 do not fit with the terminator.
  EXPECT_FALSE(windows_path_from_payload("AB\x90", out, 4));
  // Five bytes hold "AB", the two-byte character and the terminator.
  EXPECT_TRUE(windows_path_from_payload("AB\x90", out, 5));
}

// The emoji lies outside the basic plane and takes two UTF-16 units. That makes 1 + 1 + 1 + 2 + 1
// = 6 units, so the capacity passed in counts UTF-16 units including the terminator.
TEST(WindowsNamesTest, Utf8AndUtf16RoundTripEveryPlane) {
  const std::string text = "A\u00C9\u2500\U0001F600Z";
  char16_t wide[16];
  ASSERT_TRUE(utf16_from_utf8(text.c_str(), wide, 16));
  EXPECT_EQ(std::u16string(u"A\u00C9\u2500\U0001F600Z"), std::u16string(wide));
  char back[32];
  // The UTF-8 form needs 1 + 2 + 3 + 4 + 1 = 11 bytes plus the terminator, well within 32.
  ASSERT_TRUE(utf8_from_utf16(wide, back, sizeof back));
  EXPECT_EQ(text, back);
  EXPECT_FALSE(utf16_from_utf8(text.c_str(), wide, 6));  // 6 units + NUL
  EXPECT_TRUE(utf16_from_utf8(text.c_str(), wide, 7));
}

TEST(WindowsNamesTest, WhatIsNotUtf8IsRefused) {
  char16_t wide[8];
  // In order: a lead byte with no continuation, an overlong encoding of NUL, an encoded surrogate,
  // a code point above U+10FFFF and a lone continuation byte.
  const char* const broken[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80",
                                "\xF4\x90\x80\x80", "\x80"};
  for (const char* text : broken)
    EXPECT_FALSE(utf16_from_utf8(text, wide, 8)) << text;
  // A high surrogate followed by no low surrogate has no UTF-8 form, so the conversion back fails.
  const char16_t lone[] = {u'A', 0xD800, 0};
  char out[8];
  EXPECT_FALSE(utf8_from_utf16(lone, out, sizeof out));
}

TEST(WindowsNamesTest, CommandLinesKeepAsciiAndShowGlyphsAboveIt) {
  char16_t wide[16];
  // ASCII, including the quotes and the tab, passes through unchanged. Only bytes above ASCII are
  // mapped to their glyphs.
  ASSERT_TRUE(windows_text_from_payload("del \"CAF\x90\"\t", wide, 16));
  EXPECT_EQ(std::u16string(u"del \"CAF\u00C9\"\t"), std::u16string(wide));
  // "12345" needs 5 units plus a terminator, one more than the buffer.
  EXPECT_FALSE(windows_text_from_payload("12345", wide, 5));
}

// Long names are already UTF-8 and are copied as they are, except that "/" becomes a backslash.
TEST(WindowsNamesTest, LongNamesTakeBackslashesBetweenParts) {
  char out[64];
  ASSERT_TRUE(windows_path_from_long_name("Donn\xC3\xA9\x65s/\xE6\x97\xA5 a.txt",
                                          false, out, sizeof out));
  EXPECT_STREQ("Donn\xC3\xA9\x65s\\\xE6\x97\xA5 a.txt", out);
  // With the flag set, leading ".." parts are allowed.
  ASSERT_TRUE(windows_path_from_long_name("../../lib/x.so", true, out,
                                          sizeof out));
  EXPECT_STREQ("..\\..\\lib\\x.so", out);
  // "abc" needs 4 bytes with its terminator.
  EXPECT_FALSE(windows_path_from_long_name("abc", false, out, 3));
}

TEST(WindowsNamesTest, LongNamesWindowsCannotHoldAreRefusedWithTheirPart) {
  // Each entry is refused for a different reason: a backslash inside a part, a colon, a device
  // stem, a device with a superscript digit, a trailing dot, an empty part, ".", ".." without the
  // flag, and a tab.
  const char* const refused[] = {"a\\b",         "dir/x:y",     "NUL.txt",
                                 "dir/COM\xC2\xB9", "LPT\xC2\xB3.log", "end.",
                                 "a//b",         "a/./b",       "../up",
                                 "tab\there"};
  char out[64];
  for (const char* name : refused) {
    const char* part;
    size_t length;
    EXPECT_NE(nullptr, windows_long_name_problem(name, false, &part, &length))
        << name;
    EXPECT_FALSE(windows_path_from_long_name(name, false, out, sizeof out))
        << name;
  }
  const char* part;
  size_t length;
  // Even with the flag, ".." after an ordinary part is refused, and part points at it.
  EXPECT_NE(nullptr, windows_long_name_problem("a/../b", true, &part, &length));
  EXPECT_EQ("..", std::string(part, length));
  EXPECT_NE(nullptr, windows_long_name_problem("x/CON", false, &part, &length));
  EXPECT_EQ("CON", std::string(part, length));
  // A superscript digit followed by more characters is no device stem, so this name is held.
  EXPECT_EQ(nullptr, windows_long_name_problem("COM\xC2\xB2x", false, &part,
                                               &length));
}

}  // namespace
}  // namespace velk
