/*
 * Checks that NeutraliseControlLines rewrites one character of each control line, so the text
 * keeps its length and stays readable. The tables pair an input with its expected form, or list
 * texts that must come back unchanged. Both the string overload and the pointer-and-length
 * overload edit their argument in place, so each loop works on a copy and compares it with the
 * untouched value.
 */
#include <gtest/gtest.h>

#include "core/control_lines.h"

namespace kelpie {
namespace {

struct ControlLineCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(ControlLines, EachControlLineGetsItsVisibleForm) {
  // The literals split before FLAGS because a hex escape takes every hex digit after it: "\x01F"
  // would be the single character 0x1F.
  const ControlLineCase cases[] = {
      {"INTL kludge", "\x01INTL 2:240/13 2:240/99", "@INTL 2:240/13 2:240/99"},
      {"TOPT kludge", "\x01TOPT 7", "@TOPT 7"},
      {"FLAGS kludge",
       "\x01"
       "FLAGS DIR IMM",
       "@FLAGS DIR IMM"},
      {"kludge after a CR inside a line", "hello\r\x01INTL 2:240/13 2:240/99",
       "hello\r@INTL 2:240/13 2:240/99"},
      {"kludge after a LF",
       "one\n\x01"
       "FLAGS DIR\ntwo",
       "one\n@FLAGS DIR\ntwo"},
      {"SEEN-BY", "SEEN-BY: 240/13 99", "SEEN+BY: 240/13 99"},
      {"seen-by in lower case", "seen-by: 240/13", "seen+by: 240/13"},
      {"AREA", "AREA:NET.SEX", "AREA+NET.SEX"},
      {"tear line alone", "---", "-+-"},
      {"tear line with a mailer", "--- Mailer 1.0", "-+- Mailer 1.0"},
      {"tear line before a CR", "---\rnext", "-+-\rnext"},
      {"tear line glued to text", "---x", "-+-x"},
      {"origin line", " * Origin: Somewhere (2:240/13)", " + Origin: Somewhere (2:240/13)"},
      {"origin in upper case", " * ORIGIN: X", " + ORIGIN: X"},
      {"several in one text", "a\r\x01INTL 1\rSEEN-BY: 1\r--- t\r * Origin: o\r",
       "a\r@INTL 1\rSEEN+BY: 1\r-+- t\r + Origin: o\r"},
  };
  for (const ControlLineCase& c : cases) {
    std::string text = c.text;
    NeutraliseControlLines(text);
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

TEST(ControlLines, OrdinaryTextIsLeftAlone) {
  // A marker counts only at the start of a line, and a fourth dash stops "---" from being a tear
  // line. The last entry passes its length because the NUL would otherwise end the string at once.
  const std::string texts[] = {
      "",
      "plain text",
      "a \x01 inside a line",
      "----- Original message -----",
      "-- ",
      "--",
      " SEEN-BY: not at the start",
      "* Origin: no blank before",
      "  * Origin: two blanks",
      "AREA without colon",
      "text SEEN-BY: 1\rmore --- text",
      std::string("\0\x01", 2),
  };
  for (const std::string& original : texts) {
    std::string text = original;
    NeutraliseControlLines(text);
    EXPECT_EQ(text, original);
  }
}

TEST(ControlLines, ShortTailsAndBuffersStayInBounds) {
  // Prefixes of the keywords at the very end of a buffer are not control.
  for (std::string text : {"SEEN-BY", "AREA", "--", " * Origin", "x\r--", "x\r\x01"}) {
    std::string original = text;
    NeutraliseControlLines(text.data(), text.size());
    // A lone 0x01 is already a complete marker, so it changes even as the last byte.
    if (original.ends_with('\x01'))
      EXPECT_EQ(text, "x\r@");
    else
      EXPECT_EQ(text, original);
  }
  // Reading past the given length would find "---" and yield "x\r-+-".
  std::string text = "x\r---";
  NeutraliseControlLines(text.data(), 3);  // only "x\r-" belongs to the text
  EXPECT_EQ(text, "x\r---");
}

}  // namespace
}  // namespace kelpie
