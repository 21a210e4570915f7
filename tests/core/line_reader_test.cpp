// The line reader: each named rule on the lines its format can hold, from a
// file and from memory alike.
#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

// One piece and how it ended. The defaulted comparison lets whole vectors of reads be compared at
// once.
struct Read {
  std::string piece;
  PieceEnd end;
  friend bool operator==(const Read&, const Read&) = default;
};

// Reads until ReadPiece gives nothing more. A line that is too long is recorded and ends the loop,
// as it is refused and not split into further pieces.
std::vector<Read> ReadAll(LineReader& reader, const PieceRule& rule) {
  std::vector<Read> reads;
  std::string piece;
  PieceEnd end = PieceEnd::kLineEnd;
  while (reader.ReadPiece(rule, piece, &end)) {
    reads.push_back(Read{piece, end});
    if (end == PieceEnd::kTooLong) break;
  }
  return reads;
}

// The pieces of `text`, read from memory; reading it from a file gives the
// same pieces and takes the same bytes.
std::vector<Read> Pieces(const std::string& text, const PieceRule& rule) {
  // The memory result is the reference for the file. Equal offsets matter as much as equal pieces:
  // a reader that took one byte too many could still return the right text.
  LineReader memory(text);
  std::vector<Read> fromMemory = ReadAll(memory, rule);

  test::TempDir dir;
  test::WriteFile(dir / "text", text);
  // Binary mode keeps CR and LF as written. The handle is declared after the directory, so it is
  // destroyed, and the file closed, before the directory object goes.
  FileHandle file = OpenFile(dir / "text", "rb");
  LineReader stream(file.get());
  EXPECT_EQ(ReadAll(stream, rule), fromMemory);
  EXPECT_EQ(stream.offset(), memory.offset());
  return fromMemory;
}

std::string Chars(std::size_t count, char c = 'x') { return std::string(count, c); }

// Each case runs through Pieces, so it is checked from memory and from a file.
TEST(LineReader, NamedRules) {
  using namespace piece_rules;
  constexpr PieceEnd kLine = PieceEnd::kLineEnd;
  constexpr PieceEnd kCut = PieceEnd::kCut;
  constexpr PieceEnd kEnd = PieceEnd::kEndOfInput;
  struct Case {
    const char* name;
    PieceRule rule;
    std::string text;
    std::vector<Read> expected;
  };
  // For config, export and mail lines the bound counts characters before the line feed: 254 and a
  // line feed are one piece. Copied mail lines count it, so 510 characters leave the line feed as
  // a piece of its own, while 509 fit with theirs. A NUL hides the rest of a config line only, but
  // ends a whole FidoNet text. In FidoNet text lines dropped LF bytes do not use up the bound.
  const std::vector<Case> cases = {
      {"config lines keep their line feed", kConfigLine, "a\nb", {{"a\n", kLine}, {"b", kEnd}}},
      {"a config line of 300 is one of 254 and one of 46",
       kConfigLine,
       Chars(300) + "\n",
       {{Chars(254), kCut}, {Chars(46) + "\n", kLine}}},
      {"a config line of exactly 254 takes its line feed along",
       kConfigLine,
       Chars(254) + "\nz\n",
       {{Chars(254) + "\n", kLine}, {"z\n", kLine}}},
      {"a NUL ends a config line's text",
       kConfigLine,
       std::string("ab\0cd\nef\n", 9),
       {{"ab", kLine}, {"ef\n", kLine}}},
      {"a config line of a NUL alone is a line", kConfigLine, std::string("\0", 1), {{"", kEnd}}},
      {"export lines are read 78 at a time",
       kExportLine,
       Chars(100) + "\n",
       {{Chars(78), kCut}, {Chars(22) + "\n", kLine}}},
      {"mail lines are read 2046 at a time",
       kMailLine,
       Chars(2046) + "\n" + Chars(2047),
       {{Chars(2046) + "\n", kLine}, {Chars(2046), kCut}, {"x", kEnd}}},
      {"a mail line keeps its CR", kMailLine, "a\r\n", {{"a\r\n", kLine}}},
      {"copied mail lines count their line feed",
       kMailCopyLine,
       Chars(510) + "\n" + Chars(509) + "\n",
       {{Chars(510), kCut}, {"\n", kLine}, {Chars(509) + "\n", kLine}}},
      {"execute-file lines are read whole",
       kExecuteFileLine,
       "C rmail " + Chars(100000) + "\nF D.x\n",
       {{"C rmail " + Chars(100000) + "\n", kLine}, {"F D.x\n", kLine}}},
      {"an execute-file line of a MiB is refused",
       kExecuteFileLine,
       Chars(1024 * 1024) + "\n",
       {{Chars(1024 * 1024), PieceEnd::kTooLong}}},
      {"a MiB at the end of the file is still a line",
       kExecuteFileLine,
       Chars(1024 * 1024),
       {{Chars(1024 * 1024), kEnd}}},
      {"FidoNet text lines end at CR and drop LF",
       kFidoTextLine,
       std::string("a\nb\rc\r\0after", 12),
       {{"ab", kLine}, {"c", kLine}}},
      {"a FidoNet line before the NUL is a line",
       kFidoTextLine,
       std::string("a\rb\0", 4),
       {{"a", kLine}, {"b", PieceEnd::kTextEnd}}},
      {"a full FidoNet piece takes its CR along behind LF bytes",
       kFidoTextLine,
       Chars(16383) + "\n\n\rz\r",
       {{Chars(16383), kLine}, {"z", kLine}}},
      {"FidoNet head lines keep LF and drop the rest of a long line",
       kFidoHeadLine,
       Chars(16383) + "yyy\ryy\nyy\r",
       {{Chars(16383), kLine}, {"yy\nyy", kLine}}},
  };
  for (const Case& c : cases) EXPECT_EQ(Pieces(c.text, c.rule), c.expected) << c.name;
}

// Line ends, NULs and line feeds right at, before and after each rule's
// bound: memory and a file cut them alike (Pieces compares them).
TEST(LineReader, MemoryAndFileAgreeAtTheBounds) {
  using namespace piece_rules;
  // The bound of 3 makes even the short tails spread over several pieces.
  const PieceRule rules[] = {kConfigLine,
                             kExportLine,
                             kMailLine,
                             kMailCopyLine,
                             kFidoTextLine,
                             kFidoHeadLine,
                             kFidoTextLine.WithBound(3)};
  const std::string tails[] = {
      "\n", "\r", std::string("\0", 1), "\n\r", "\r\n", std::string("y\0z\r", 4), "yy\nyy\r", ""};
  for (const PieceRule& rule : rules) {
    // One below the bound, the bound, one above, and a length that needs a third piece: for 78
    // these are 77, 78, 79 and 157, which is 78 + 78 + 1.
    for (std::size_t length : {rule.bound - 1, rule.bound, rule.bound + 1, 2 * rule.bound + 1}) {
      for (const std::string& tail : tails) {
        SCOPED_TRACE(Format("bound %zu, %zu bytes, tail of %zu", rule.bound, length, tail.size()));
        // The tail comes twice, first behind the long run and then behind a short "ab", and the
        // closing run uses another letter. A byte lost or taken twice at the first bound therefore
        // shifts a later piece.
        std::string text = Chars(length) + tail + "ab" + tail + Chars(length, 'q');
        EXPECT_FALSE(Pieces(text, rule).empty());
      }
    }
  }
}

// Memory is read eight bytes at a time: a line end, a NUL, a line feed or
// another low or high byte at any place of a word is read as a file reads it
// (Pieces compares the two).
TEST(LineReader, MemoryAndFileAgreeWhereverTheByteStands) {
  using namespace piece_rules;
  // Between them these rules stop at LF or CR, and drop or keep a line feed.
  const PieceRule rules[] = {kConfigLine, kMailLine, kFidoTextLine, kFidoHeadLine};
  // Tab, form feed and the two high bytes end nothing. They are here because a search that tests a
  // whole word at once can mistake neighbours of LF and CR, or bytes with the top bit set, for a
  // match.
  const std::string bytes[] = {"\n", "\r", std::string("\0", 1), "\t", "\x0c", "\x80", "\xff"};
  for (const PieceRule& rule : rules) {
    // Places 0 to 17 cover two full words of eight bytes and the start of a third.
    for (std::size_t at = 0; at < 18; ++at) {
      for (const std::string& byte : bytes) {
        SCOPED_TRACE(Format("bound %zu, byte %02x at %zu", rule.bound,
                            static_cast<unsigned char>(byte[0]), at));
        (void)Pieces(Chars(at) + byte + Chars(20) + "\r\n" + Chars(at), rule);
      }
    }
  }
}

// A NUL ends the text for good, whichever rule is used next, so a caller can go on asking without
// running into the following message. The count of 20 includes the literal's own closing NUL.
TEST(LineReader, TheEndOfAFidoNetTextStays) {
  std::string text("head\r\0next message\r", 20);
  LineReader reader(text);
  std::string piece;
  EXPECT_EQ(reader.Read(piece_rules::kFidoHeadLine, piece), PieceEnd::kLineEnd);
  EXPECT_EQ(reader.Read(piece_rules::kFidoHeadLine, piece), PieceEnd::kTextEnd);
  EXPECT_TRUE(reader.TextEnded());
  EXPECT_EQ(reader.Read(piece_rules::kFidoTextLine, piece), PieceEnd::kTextEnd);
  EXPECT_EQ(piece, "");
  // "head" and its CR are five bytes and the NUL is the sixth.
  EXPECT_EQ(reader.offset(), 6u);  // nothing after the NUL was read

  LineReader skipping(text);
  // SkipText must stop right behind the NUL too, at the place where reading line by line ends.
  skipping.SkipText();
  EXPECT_EQ(skipping.offset(), 6u);
  EXPECT_FALSE(skipping.ReadPiece(piece_rules::kFidoTextLine, piece));
}

// Blanks, tabs and line feeds separate words. A word longer than the limit is cut and its rest
// thrown away: "abcdefgh" gives "abcd", and "efgh" does not come back as the next word.
TEST(LineReader, Words) {
  LineReader reader(std::string_view(" alt.test\t+16 =\nabcdefgh  x"));
  std::vector<std::string> words;
  std::string word;
  while (reader.ReadWord(4, word)) words.push_back(word);
  EXPECT_EQ(words, (std::vector<std::string>{"alt.", "+16", "=", "abcd", "x"}));
  // Separators alone make no word, so the first call already returns false.
  LineReader empty(std::string_view(" \n\t"));
  EXPECT_FALSE(empty.ReadWord(10, word));
}

}  // namespace
}  // namespace kelpie
