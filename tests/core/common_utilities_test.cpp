/*
 * Checks the small helpers that other code builds on: the log, text functions, access flag bits,
 * CRC-32, sequence numbers and the directory stack. The log tests read the file back while the log
 * is still open, so they fix the moment at which lines reach it, not just their content. Most text
 * tests are tables of input and expected output. The directory test changes the current directory
 * of the whole process and has to bring it back to where it began.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "core/access_flags.h"
#include "core/crc32.h"
#include "core/directory_stack.h"
#include "core/gateway.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/directory.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(Log, WritesOnlyUpToTheDebugLevel) {
  TempDir dir;
  std::string path = dir / "kelpie.log";
  // The file has content before the log opens it, which shows that opening appends and does not
  // truncate.
  WriteFile(path, "earlier run\n");
  Log log;
  log.toStandardError = false;
  ASSERT_TRUE(log.OpenFile(path));
  // A line is written when its level is not above debugLevel. With the starting level 0 this one
  // is dropped.
  log(1, "kelpie: hidden %d", 1);
  log(0, "kelpie: shown %s %d", "text", 7);
  log.debugLevel = 2;
  log(2, "fido: detail");
  log(3, "fido: deeper");
  // At -1 even level 0 is above the limit, so the log falls silent.
  log.debugLevel = -1;
  log(0, "kelpie: suppressed");
  log.CloseFile();
  log.debugLevel = 0;
  log(0, "kelpie: after close");  // no file any more: not written there
  EXPECT_EQ(ReadFile(path), "earlier run\nkelpie: shown text 7\nfido: detail\n");
}

TEST(Log, HeldLinesGoOutTogetherInTheirOrder) {
  TempDir dir;
  std::string path = dir / "kelpie.log";
  Log log;
  log.toStandardError = false;
  ASSERT_TRUE(log.OpenFile(path));
  log(0, "kelpie: before");
  {
    // Held lines stay in memory until the outermost hold ends. The end of the inner hold below
    // writes nothing, so the lines of both units go out as one piece.
    HeldLog outer(log);
    log(0, "fido: one");
    {
      HeldLog inner(log);
      log(0, "smail: two");
    }
    EXPECT_EQ(ReadFile(path), "kelpie: before\n");  // the outer hold still lives
  }
  std::string before = "kelpie: before\nfido: one\nsmail: two\n";
  EXPECT_EQ(ReadFile(path), before);
  {
    // Work that commits on its own inside a held unit writes out the lines
    // before it, and its own directly; the hold comes back after it.
    HeldLog outer(log);
    HeldLog inner(log);
    log(0, "uuxqt: held");
    {
      // Suspends both holds at once. The lines held so far are written first, or the direct line
      // would stand before older ones in the file.
      UnheldLog direct(log);
      EXPECT_EQ(ReadFile(path), before + "uuxqt: held\n");
      log(0, "rnews: direct");
      EXPECT_EQ(ReadFile(path), before + "uuxqt: held\nrnews: direct\n");
    }
    log(0, "uuxqt: held again");
    EXPECT_EQ(ReadFile(path), before + "uuxqt: held\nrnews: direct\n");
  }
  before += "uuxqt: held\nrnews: direct\nuuxqt: held again\n";
  EXPECT_EQ(ReadFile(path), before);
  {
    // A full block goes out at once; closing the file writes the rest.
    HeldLog held(log);
    const std::string line(100, 'x');
    // The smallest number of lines whose total size exceeds the block. Each takes 101 bytes with
    // its newline.
    std::size_t lines = Log::kHeldBlock / (line.size() + 1) + 1;
    for (std::size_t i = 0; i < lines; ++i) log(0, "%s", line.c_str());
    log(0, "fido: last");
    // The full block has gone out, but "fido: last" is still held and missing from the size.
    EXPECT_EQ(ReadFile(path).size(), before.size() + lines * (line.size() + 1));
    // Closing while a hold still lives must write the rest, because when the hold ends later there
    // is no file left to write to.
    log.CloseFile();
    EXPECT_TRUE(ReadFile(path).ends_with("fido: last\n"));
  }
}

TEST(Log, GoesToStandardErrorWithoutALogFile) {
  Log log;
  // A failed open leaves the log usable, and its lines go to standard error from then on.
  EXPECT_FALSE(log.OpenFile("/nonexistent-dir/kelpie.log"));
  EXPECT_FALSE(log.HasFile());
  // The capture must start before the first line is logged. Fetching the text also ends the
  // capture.
  testing::internal::CaptureStderr();
  log(0, "\n%s - kelpie - up at %s", kBanner.c_str(), "Mon Jan 02 15:04:05 1995");
  log(1, "kelpie: level one");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nKelpie v0.32(OS/2) - kelpie - up at Mon Jan 02 15:04:05 1995\n");
}

TEST(Text, LineEndsAndBlanks) {
  struct Case {
    // The functions change their argument in place and share one signature, which lets a single
    // table drive all four.
    void (*operation)(std::string&);
    const char* name;
    std::string input;
    // CutAtLineEnd cuts at the first CR or LF, whichever comes first. StripNewline takes off one
    // final LF and leaves a CR standing. TrimTrailingSpaces stops at a tab: "abc \t  " keeps its
    // tab.
    std::string output;
  } cases[] = {
      {CutAtLineEnd, "CutAtLineEnd", "abc\r\ndef", "abc"},
      {CutAtLineEnd, "CutAtLineEnd", "abc\ndef\r", "abc"},
      {CutAtLineEnd, "CutAtLineEnd", "abc", "abc"},
      {CutAtLineEnd, "CutAtLineEnd", "\r", ""},
      {StripNewline, "StripNewline", "abc\r\n", "abc\r"},
      {StripNewline, "StripNewline", "abc\n\n", "abc\n"},
      {StripNewline, "StripNewline", "", ""},
      {StripNewline, "StripNewline", "abc\r", "abc\r"},
      {TrimTrailingSpaces, "TrimTrailingSpaces", "abc \t  ", "abc \t"},
      {TrimTrailingSpaces, "TrimTrailingSpaces", "   ", ""},
      {UnderscoresToSpaces, "UnderscoresToSpaces", "Joe_Smith__x", "Joe Smith  x"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    c.operation(text);
    EXPECT_EQ(text, c.output) << c.name << "(\"" << c.input << "\")";
  }
  // The result is a position in the text, not a count: from 2 in "ab  c" it is 4. Tabs are not
  // skipped, and a text of blanks alone gives its length.
  EXPECT_EQ(SkipSpaces("   x"), 3u);
  EXPECT_EQ(SkipSpaces(" \tx"), 1u);
  EXPECT_EQ(SkipSpaces("    "), 4u);
  EXPECT_EQ(SkipSpaces("ab  c", 2), 4u);
}

// Control bytes are the bytes below 32 and DEL, wherever they stand: each
// byte value at each place of texts of 1 to 19 bytes (whole words and the
// bytes after them), among printable and 8-bit bytes.
TEST(Text, HasControlBytesAtEveryPlace) {
  for (std::size_t length = 1; length < 20; ++length)
    for (std::size_t at = 0; at < length; ++at)
      for (int value = 0; value < 256; ++value)
        for (char filler : {'a', '\x80', '\xff', ' '}) {
          std::string text(length, filler);
          text[at] = static_cast<char>(value);
          // The test compares the int, not the char. Where char is signed, bytes from 128 up are
          // negative and would wrongly count as below 32.
          ASSERT_EQ(HasControlBytes(text), value < 32 || value == 127)
              << length << " " << at << " " << value;
        }
  EXPECT_FALSE(HasControlBytes(""));
}

TEST(Text, CleanFileName) {
  // Backslashes become slashes, and the name ends at the first control byte or byte above 127. A
  // name that begins with such a byte becomes empty.
  struct Case {
    std::string input;
    std::string output;
  } cases[] = {
      {"C:\\FIDO\\IN\\0000FFFE.SU0\r\n", "C:/FIDO/IN/0000FFFE.SU0"},
      {"in/abc.mo1\tjunk", "in/abc.mo1"},
      {"name\x80rest", "name"},
      {"\xff", ""},
      {"", ""},
      {"plain.pkt", "plain.pkt"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    CleanFileName(text);
    EXPECT_EQ(text, c.output);
  }
}

TEST(Text, StripHighBitFollowsTheSetting) {
  Settings settings;
  std::string text = "\x4a\x81\x72\xff";
  StripHighBit(settings, text);
  EXPECT_EQ(text, "\x4a\x81\x72\xff");
  settings.StripHibit = 1;
  // Each byte above 127 becomes the letter x, so the length stays the same. The text is changed in
  // place and also returned.
  EXPECT_EQ(StripHighBit(settings, text), "\x4ax\x72x");
}

TEST(Text, CutsAndCaseBlindComparisons) {
  EXPECT_EQ(CutToCapacity("abcdef", 3), "abc");
  EXPECT_EQ(CutToCapacity("ab", 3), "ab");
  std::string text = "abcdef";
  CutInPlace(text, 0);
  EXPECT_EQ(text, "");
  EXPECT_TRUE(EqualsNoCase("UUnet", "uunET"));
  EXPECT_FALSE(EqualsNoCase("uunet", "uunet2"));
  EXPECT_FALSE(EqualsNoCase("\xe4", "\xc4"));  // only A-Z fold
  EXPECT_LT(CompareNoCase("ALT.a", "alt.B"), 0);
  // When one text begins with the other, the longer one is greater.
  EXPECT_GT(CompareNoCase("alt.test2", "ALT.TEST"), 0);
  EXPECT_EQ(CompareNoCase("Comp.Os", "comp.os"), 0);
  EXPECT_TRUE(StartsWithNoCase("Subject: x", "subject:"));
  EXPECT_EQ(ParseDecimal("  -42x"), -42);
  EXPECT_EQ(ParseDecimal("+7"), 7);
  EXPECT_EQ(ParseDecimal("x1"), 0);
  // Too many digits give the largest value and do not wrap around.
  EXPECT_EQ(ParseDecimal(std::string(40, '9')), LLONG_MAX);
  EXPECT_EQ(ParseDecimal("\t\n\v\f\r 12"), 12);
  // Split in two because "\x0e12" would be read as one escape. 0x0e comes directly after CR, the
  // last of the blanks from tab to CR that are skipped.
  EXPECT_EQ(ParseDecimal("\x0e"
                         "12"),
            0);  // no blank of scanf's
  EXPECT_EQ(ParseDecimal("9223372036854775807"), LLONG_MAX);
  EXPECT_EQ(ParseDecimal("9223372036854775806"), LLONG_MAX - 1);
  // One above the largest value is held at that value. The two lines before check the limit itself
  // and the value below it, which must come out exact.
  EXPECT_EQ(ParseDecimal("9223372036854775808"), LLONG_MAX);
  EXPECT_EQ(ParseDecimal("-922337203685477580"), -922337203685477580LL);
  EXPECT_EQ(Format("%s-%05d", "a", 42), "a-00042");
  EXPECT_EQ(Format("%s", ""), "");
  // Texts around the length formatted in one pass come out whole.
  for (std::size_t length : {254, 255, 256, 257, 5000}) {
    std::string long_text(length, 'x');
    EXPECT_EQ(Format("%s", long_text.c_str()), long_text);
    // The brackets add two characters, so the lengths 254 and 255 give results of 256 and 257.
    EXPECT_EQ(Format("<%s>", long_text.c_str()), "<" + long_text + ">");
  }
}

// A letter's bit is its distance from A in upper case: T is 84 - 65 = 19, A is 0 and Z is 25.
// Setting or clearing one bit leaves the others alone.
TEST(AccessFlags, LettersShareBitsWithoutRegardToCase) {
  AccessFlags flags = 0;
  SetFlagLetter('t', flags);
  EXPECT_TRUE(HasFlagLetter('T', flags));
  EXPECT_EQ(flags, 1u << 19);
  SetFlagLetter('A', flags);
  SetFlagLetter('Z', flags);
  EXPECT_EQ(flags, (1u << 19) | 1u | (1u << 25));
  ClearFlagLetter('T', flags);
  EXPECT_FALSE(HasFlagLetter('t', flags));
  EXPECT_TRUE(HasFlagLetter('a', flags));
  // Other characters map by the same rule: '@' is bit 31, '[' bit 26,
  // byte 0xE4 bit 3 ((228 - 65) mod 32).
  EXPECT_EQ(FlagBit('@'), 31u);
  EXPECT_EQ(FlagBit('['), 26u);
  EXPECT_EQ(FlagBit('\xe4'), 3u);
  // The rule wraps below A: (0 - 65) mod 32 is 31, the same bit as for '@'.
  EXPECT_EQ(FlagBit('\0'), 31u);
}

TEST(Crc32, CheckValues) {
  EXPECT_EQ(Crc32String("123456789"), 0xCBF43926u);
  // The byte must enter the sum as 255. Taken as a negative char it would give another result.
  EXPECT_EQ(Crc32String("\xff"), 0xFF000000u);
  EXPECT_EQ(Crc32String("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  // An empty text gives 0, because the starting value and the final inversion cancel out.
  EXPECT_EQ(Crc32String(std::string_view()), 0u);
}

TEST(Sequence, RunsThroughTheCycleOf65535Values) {
  Gateway gateway;
  EXPECT_EQ(NextSequenceNumber(gateway), 1);
  gateway.sequence.Set(65534);
  // The next number is the stored value plus one, modulo 65535: 65534 + 1 gives 0, so 65535 itself
  // does not occur.
  EXPECT_EQ(NextSequenceNumber(gateway), 0);
  // A kelpie.dat holding 0x80000000 or more counts as unsigned: never a
  // negative value.
  gateway.sequence.Set(-3);  // 0xfffffffd
  EXPECT_EQ(NextSequenceNumber(gateway), 65534);
  gateway.sequence.Set(INT32_MIN);  // 0x80000000
  // 2147483649 mod 65535 is 32769. Read as a signed number, the stored value would give a negative
  // result.
  EXPECT_EQ(NextSequenceNumber(gateway), 32769);
  gateway.sequence.Set(-1);  // 0xffffffff
  // The sum must not wrap at 32 bits, which would give 0. 4294967296 mod 65535 is 1.
  EXPECT_EQ(NextSequenceNumber(gateway), 1);
}

TEST(DirectoryStack, PopReturnsAlsoWhenThePushFailed) {
  std::string start = CurrentDirectory();
  TempDir dir;
  {
    DirectoryStack stack;
    stack.Push(dir.path());
    // The temporary path may lead through a symbolic link, while the system reports the resolved
    // directory, so both sides are compared in resolved form.
    EXPECT_EQ(CurrentDirectory(), std::filesystem::canonical(dir.path()).string());
    stack.Push(dir / "no-such-directory");
    // A push that cannot change directory still takes a place on the stack. Callers can then pair
    // each Push with a Pop without asking whether the push worked.
    EXPECT_EQ(stack.depth(), 2u);
    EXPECT_EQ(CurrentDirectory(), std::filesystem::canonical(dir.path()).string());
    stack.Pop();
    EXPECT_EQ(CurrentDirectory(), std::filesystem::canonical(dir.path()).string());
    stack.Pop();
    EXPECT_EQ(CurrentDirectory(), start);
    stack.Pop();  // an empty stack stays where it is
    EXPECT_EQ(CurrentDirectory(), start);
    stack.Push(dir.path());
    stack.Push(dir.path());
    // Returns to the directory saved by the first push, however often the same directory was
    // pushed.
    stack.PopAll();
    EXPECT_EQ(stack.depth(), 0u);
    EXPECT_EQ(CurrentDirectory(), start);
  }
  EXPECT_FALSE(ChangeDirectory(dir / "missing"));
  EXPECT_FALSE(ChangeDirectory(""));
  EXPECT_TRUE(ChangeDirectory(dir.path()));
  // Leaves the process where it started, since later tests in the same program share the current
  // directory.
  EXPECT_TRUE(ChangeDirectory(start));
}

}  // namespace
}  // namespace kelpie
