/*
 * Checks reading and updating of stored messages: text lines, the fixed header and the attribute
 * word. Line tests write bytes to a file with StreamOf and read them back through ReadTextLine,
 * where the position left by one read decides what the next one sees. The header and attribute
 * tests work on a fixture or an encoded header, and include files that are too short.
 */
#include "fidonet_input/stored_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/netmail_test_support.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// Opens a file holding `bytes` for reading.
FileHandle StreamOf(const TempDir& dir, const std::string& bytes) {
  // The name is fixed, so a second call with the same TempDir overwrites the first file.
  std::string path = dir / "stream.bin";
  test::WriteFile(path, bytes);
  return OpenFile(path, "rb");
}

// Keeps the result and the line together because a false result can still come with text: "abc"
// followed by NUL gives false and "abc".
struct LineRead {
  bool result;
  std::string line;
};

// Makes a fixed number of reads instead of stopping at the first false, so a table row can state
// what the ending read returns.
std::vector<LineRead> ReadAll(std::FILE* stream, std::size_t capacity, char terminator, int count) {
  std::vector<LineRead> reads;
  for (int i = 0; i < count; ++i) {
    LineRead read;
    read.result = ReadTextLine(stream, read.line, capacity, terminator);
    reads.push_back(read);
  }
  return reads;
}

TEST(ReadTextLine, ResultsAndLines) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t capacity;
    char terminator;
    std::vector<std::pair<int, std::string>> expected;
  };
  // The capacity counts one byte more than a line can hold: with 5, "abcdefgh" is cut to "abcd".
  // The rest is read and dropped up to the terminator, so the next read starts at "xy". With CR as
  // terminator, a NUL met in the dropped rest ends the text and the result is false.
  const std::vector<Case> cases = {
      {"NUL ends the text", std::string("abc\0", 4), 100, '\r', {{0, "abc"}}},
      {"CR ends a line", "abc\r", 100, '\r', {{1, "abc"}}},
      {"end of file gives what was read", "abc", 100, '\r', {{1, "abc"}}},
      {"LF is kept", "a\nb\r", 100, '\r', {{1, "a\nb"}}},
      {"one stored line, then the end",
       std::string("Hello\r\0", 7),
       100,
       '\r',
       {{1, "Hello"}, {0, ""}}},
      {"packed strings end at NUL",
       std::string("uucp\0Joe\0", 9),
       36,
       '\0',
       {{1, "uucp"}, {1, "Joe"}}},
      {"a long line is cut, its rest dropped", "abcdefgh\rxy\r", 5, '\r', {{1, "abcd"}, {1, "xy"}}},
      {"a long packed string keeps the next one in step",
       std::string("abcdefgh\0xy\0", 12),
       5,
       '\0',
       {{1, "abcd"}, {1, "xy"}}},
      {"a NUL inside the dropped rest ends the text",
       std::string("abcdefgh\0xy\r", 12),
       5,
       '\r',
       {{0, "abcd"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileHandle stream = StreamOf(dir, c.bytes);
    ASSERT_TRUE(stream);
    std::vector<LineRead> reads =
        ReadAll(stream.get(), c.capacity, c.terminator, static_cast<int>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(reads[i].result, c.expected[i].first) << c.name << " read " << i;
      EXPECT_EQ(reads[i].line, c.expected[i].second) << c.name << " read " << i;
    }
  }
}

// The line has 102400 bytes; 16383 are kept and the other 86017 skipped, so the second read must
// find "next".
TEST(ReadTextLine, HundredKilobyteLineStaysInItsBuffer) {
  TempDir dir;
  FileHandle stream = StreamOf(dir, std::string(100 * 1024, 'x') + "\rnext\r");
  std::string line;
  EXPECT_TRUE(ReadTextLine(stream.get(), line, 16384, '\r'));
  EXPECT_EQ(line.size(), 16383u);
  EXPECT_TRUE(ReadTextLine(stream.get(), line, 16384, '\r'));
  EXPECT_EQ(line, "next");
}

TEST(StoredMessageHeader, ReadsTheFieldsOfAStoredNetmail) {
  std::string path = std::string(KELPIE_FIXTURES) + "/crashmail/netmail-dir/2.msg";
  FileHandle stream = OpenFile(path, "rb");
  ASSERT_TRUE(stream);
  std::optional<StoredMessageHeader> header = ReadStoredMessageHeader(stream.get());
  ASSERT_TRUE(header);
  test::ExpectCrashmailNetmailHeader(*header);
  EXPECT_EQ(header->destZone, 2);
  EXPECT_EQ(header->origZone, 2);
  // The stream stands at the text.
  EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(kStoredHeaderSize));

  TempDir dir;
  // One byte short of a full header must give no header at all.
  FileHandle shortStream = StreamOf(dir, std::string(kStoredHeaderSize - 1, '\0'));
  EXPECT_FALSE(ReadStoredMessageHeader(shortStream.get()));
}

TEST(AddStoredMessageAttributes, ChangesOnlyTheAttributeWord) {
  TempDir dir;
  StoredMessageHeader header;
  header.subject = "abc";
  header.Attribute = 0x8101;
  // Bytes after a field's terminator that another program left there stay.
  std::string bytes = EncodeStoredMessageHeader(header);
  bytes[80] = 'G';
  bytes += std::string("text\r\0", 6);
  std::string path = dir / "1.msg";
  test::WriteFile(path, bytes);

  EXPECT_EQ(AddStoredMessageAttributes(path, kAttributeSent), AttributeUpdate::kDone);
  std::string after = test::ReadFile(path);
  std::string expected = bytes;
  // The attribute word is stored low byte first at offset 186. 0x8101 puts 0x01 there, and adding
  // the Sent bit makes it 0x09, while the high byte 0x81 at 187 stays.
  expected[186] = '\x09';
  EXPECT_EQ(after, expected);

  // With 187 bytes the file ends after the first byte of the attribute word, so the file opens but
  // the update fails.
  test::WriteFile(dir / "short.msg", std::string(187, 'x'));
  EXPECT_EQ(AddStoredMessageAttributes(dir / "short.msg", kAttributeSent),
            AttributeUpdate::kWriteFailed);
  EXPECT_EQ(AddStoredMessageAttributes(dir / "missing.msg", kAttributeSent),
            AttributeUpdate::kOpenFailed);
  // A failed update must not create the file it was asked to change.
  EXPECT_FALSE(test::Exists(dir / "missing.msg"));
}

}  // namespace
}  // namespace kelpie
