/*
 * Checks the reading of message bodies line by line with ReadBodyLine and the breaking of long
 * lines with AppendWrapped. BodyLines reads the same bytes once through a file and once from
 * memory and requires the same lines and the same end offset, so each reading case covers both
 * kinds of LineReader. Texts end at a NUL, as in a packet, and lines end at CR. The wrapping table
 * needs no reader and works on plain strings.
 */
#include "fidonet_input/message_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// The lines ReadBodyLine returns for a text, and the bytes left after the
// body. The text is read from a file and from memory, which must agree.
std::vector<std::string> BodyLines(const std::string& text, bool keepAll,
                                   std::string* rest = nullptr) {
  TempDir dir;
  std::string path = dir / "text.bin";
  test::WriteFile(path, text);
  FileHandle stream = OpenFile(path, "rb");
  LineReader fromFile(stream.get());
  std::vector<std::string> lines;
  std::string line;
  while (ReadBodyLine(fromFile, keepAll, line)) lines.push_back(line);

  LineReader fromMemory(text);
  std::vector<std::string> memoryLines;
  while (ReadBodyLine(fromMemory, keepAll, line)) memoryLines.push_back(line);
  EXPECT_EQ(memoryLines, lines);
  EXPECT_EQ(fromMemory.offset(), fromFile.offset());
  // Reads straight from the stream and not through the LineReader. It sees the right bytes only if
  // the reader consumed nothing beyond the NUL, which matters when more data follows a body in the
  // same stream.
  if (rest != nullptr) {
    rest->clear();
    int c;
    while ((c = std::getc(stream.get())) != EOF) rest->push_back(static_cast<char>(c));
    EXPECT_EQ(text.substr(fromMemory.offset()), *rest);
  }
  return lines;
}

// The NUL is added as a string of length 1, because the literal "\0" would count as empty and add
// nothing.
std::string Nul(std::string text) { return text + std::string(1, '\0'); }

TEST(ReadBodyLine, Lines) {
  struct Case {
    const char* name;
    std::string text;
    bool keepAll;
    std::vector<std::string> expected;
  };
  // keepAll is true for netmail, where tear, origin and SEEN-BY lines are text, and false for
  // echomail, where the first tear or SEEN-BY line ends the body. Kludge lines come out empty
  // either way, so the line count is kept.
  const std::vector<Case> cases = {
      {"plain lines", Nul("one\rtwo\r"), true, {"one", "two"}},
      {"LF bytes are dropped", Nul("a\nb\r\nc\r"), true, {"ab", "c"}},
      {"a kludge in the body becomes empty", Nul("x\r\x01Via 2:240/1\ry\r"), true, {"x", "", "y"}},
      {"the last line without CR is kept", Nul("x\rlast"), true, {"x", "last"}},
      {"end of file keeps the partial line", "x\rlast", true, {"x", "last"}},
      {"a last kludge without CR comes out empty", Nul("x\r\x01Via 2:240/1"), true, {"x", ""}},
      {"echomail ends at a last tear line without CR", Nul("x\r--- GoldED"), false, {"x"}},
      {"netmail keeps tear and origin lines",
       Nul("x\r--- GoldED\r * Origin: BBS (1:2/3)\rSEEN-BY: 1/2\r"),
       true,
       {"x", "--- GoldED", " * Origin: BBS (1:2/3)", "SEEN-BY: 1/2"}},
      {"echomail ends at a tear line", Nul("x\r--- GoldED\r * Origin: BBS\r"), false, {"x"}},
      {"echomail ends at three dashes alone", Nul("x\r---\ry\r"), false, {"x"}},
      {"four dashes are body text", Nul("x\r----\ry\r"), false, {"x", "----", "y"}},
      {"echomail ends at SEEN-BY", Nul("x\rSEEN-BY: 240/1\r"), false, {"x"}},
      {"seen-by in lower case is body text", Nul("seen-by: me\r"), false, {"seen-by: me"}},
  };
  for (const Case& c : cases) EXPECT_EQ(BodyLines(c.text, c.keepAll), c.expected) << c.name;
}

TEST(ReadBodyLine, TrailerSkipsToTheNulAndLongLinesComeInPieces) {
  std::string rest;
  // Ending at the tear line is not enough: the reader must also skip "more" and the NUL, so that
  // the next read starts at "after".
  BodyLines(Nul("x\r--- tear\rmore\r") + "after", false, &rest);
  EXPECT_EQ(rest, "after");

  std::string longLine(100 * 1024, 'y');
  std::vector<std::string> lines = BodyLines(Nul(longLine + "\r"), true);
  std::string joined;
  // A piece holds at most kTextLineCapacity - 1 bytes, and joining the pieces must give back each
  // byte of the 100 KB line.
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), kTextLineCapacity - 1);
    joined += l;
  }
  EXPECT_EQ(joined, longLine);

  // A line that just fills the buffer is one line, LF bytes before its CR
  // dropped as ever.
  const std::string full(kTextLineCapacity - 1, 'f');
  // The line feeds before the CR must not count towards the capacity, or an empty extra line would
  // follow the full one.
  for (const std::string& end : {std::string("\r"), std::string("\n\n\r")})
    EXPECT_EQ(BodyLines(Nul(full + end + "next\r"), true),
              (std::vector<std::string>{full, "next"}));
  // One byte more than fits starts a second piece, which holds just that byte.
  EXPECT_EQ(BodyLines(Nul(full + "g\r"), true), (std::vector<std::string>{full, "g"}));
}

// The pieces appended after what `out` held.
std::string Wrapped(const std::string& line, int width) {
  std::string out = "before\n";
  AppendWrapped(out, line, width);
  EXPECT_TRUE(out.starts_with("before\n"));
  // 7 is the length of "before\n".
  return out.substr(7);
}

TEST(AppendWrapped, Breaks) {
  const std::string a80(80, 'a');
  struct Case {
    const char* name;
    std::string line;
    int width;
    std::string expected;
  };
  // The break goes to the last blank at or before index width, and that blank is dropped. With
  // width 9, "one two three four five" breaks at index 7; in the rest the next blanks are at 5 and
  // 10, so "three" stands alone, and "four five" fits with exactly 9. If there is no blank after
  // position 0, the line is cut hard at the width and loses no byte.
  const std::vector<Case> cases = {
      {"short line", "hello", 80, "hello\n"},
      {"empty line", "", 80, "\n"},
      {"exactly the width", a80, 80, a80 + "\n"},
      {"no blanks: 80, 80, 40, all bytes kept", std::string(200, 'b'), 80,
       std::string(80, 'b') + "\n" + std::string(80, 'b') + "\n" + std::string(40, 'b') + "\n"},
      {"blank right at the width is dropped", a80 + " tail", 80, a80 + "\ntail\n"},
      {"breaks at the last blank", "aaaa bbbb cccc", 10, "aaaa bbbb\ncccc\n"},
      {"a blank at position 0 does not count", " aaaaaaaaaaaa", 10, " aaaaaaaaa\naaa\n"},
      {"several pieces", "one two three four five", 9, "one two\nthree\nfour five\n"},
      {"width 0 writes the line whole", "abc def", 0, "abc def\n"},
      {"width 1 ends", "abc", 1, "a\nb\nc\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Wrapped(c.line, c.width), c.expected) << c.name;
}

}  // namespace
}  // namespace kelpie
