#include "fidonet_input/stored_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "test_support.h"

namespace kelpie {
namespace {

using test::TempDir;

// Opens a file holding `bytes` for reading.
FileHandle StreamOf(const TempDir& dir, const std::string& bytes) {
  std::string path = dir / "stream.bin";
  test::WriteFile(path, bytes);
  return OpenFile(path, "rb");
}

struct LineRead {
  int result;
  std::string line;
};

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
  const std::vector<Case> cases = {
      {"NUL ends the text", std::string("abc\0", 4), 100, '\r', {{0, "abc"}}},
      {"CR ends a line", "abc\r", 100, '\r', {{1, "abc"}}},
      {"end of file gives what was read", "abc", 100, '\r', {{1, "abc"}}},
      {"LF is kept", "a\nb\r", 100, '\r', {{1, "a\nb"}}},
      {"one stored line, then the end", std::string("Hello\r\0", 7), 100, '\r', {{1, "Hello"}, {0, ""}}},
      {"packed strings end at NUL", std::string("uucp\0Joe\0", 9), 36, '\0', {{1, "uucp"}, {1, "Joe"}}},
      {"a long line is cut, its rest dropped", "abcdefgh\rxy\r", 5, '\r', {{1, "abcd"}, {1, "xy"}}},
      {"a long packed string keeps the next one in step", std::string("abcdefgh\0xy\0", 12), 5, '\0',
       {{1, "abcd"}, {1, "xy"}}},
      {"a NUL inside the dropped rest ends the text", std::string("abcdefgh\0xy\r", 12), 5, '\r', {{0, "abcd"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FileHandle stream = StreamOf(dir, c.bytes);
    ASSERT_TRUE(stream);
    std::vector<LineRead> reads = ReadAll(stream.get(), c.capacity, c.terminator, static_cast<int>(c.expected.size()));
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(reads[i].result, c.expected[i].first) << c.name << " read " << i;
      EXPECT_EQ(reads[i].line, c.expected[i].second) << c.name << " read " << i;
    }
  }
}

TEST(ReadTextLine, HundredKilobyteLineStaysInItsBuffer) {
  TempDir dir;
  FileHandle stream = StreamOf(dir, std::string(100 * 1024, 'x') + "\rnext\r");
  std::string line;
  EXPECT_EQ(ReadTextLine(stream.get(), line, 16384, '\r'), 1);
  EXPECT_EQ(line.size(), 16383u);
  EXPECT_EQ(ReadTextLine(stream.get(), line, 16384, '\r'), 1);
  EXPECT_EQ(line, "next");
}

TEST(StoredMessageHeader, ReadsTheFieldsOfAStoredNetmail) {
  std::string bytes = test::ReadFile(std::string(KELPIE_FIXTURES) + "/crashmail/netmail-dir/2.msg");
  ASSERT_GE(bytes.size(), kStoredHeaderSize);
  StoredMessageHeader header;
  ASSERT_EQ(DecodeStoredMessageHeader(
                std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), header),
            1);
  EXPECT_EQ(header.fromUserName, "Joe Fido");
  EXPECT_EQ(header.toUserName, "uucp");
  EXPECT_EQ(header.subject, "Hello Internet");
  EXPECT_EQ(header.DateTime, "01 Dec 26  10:00:00");
  EXPECT_EQ(header.origNode, 5);
  EXPECT_EQ(header.origNet, 240);
  EXPECT_EQ(header.destNode, 99);
  EXPECT_EQ(header.destNet, 240);
  EXPECT_EQ(header.destZone, 2);
  EXPECT_EQ(header.origZone, 2);
  EXPECT_EQ(header.Attribute, 0x0001);
}

TEST(StoredMessageHeader, EncodesLittleEndianAndZeroFilled) {
  StoredMessageHeader header;
  header.fromUserName = "Joe Smith";
  header.toUserName = std::string(50, 't');  // longer than its field
  header.subject = "abc";
  header.DateTime = "20 Dec 26  09:30:00";
  header.origNode = 5;
  header.origNet = -2;
  header.Attribute = 0x8011;
  std::string bytes = EncodeStoredMessageHeader(header);
  ASSERT_EQ(bytes.size(), kStoredHeaderSize);
  EXPECT_EQ(bytes.substr(0, 10), std::string("Joe Smith\0", 10));
  EXPECT_EQ(bytes.substr(36, 36), std::string(35, 't') + std::string(1, '\0'));
  EXPECT_EQ(bytes.substr(75, 69), std::string(69, '\0'));
  EXPECT_EQ(bytes.substr(168, 2), std::string("\x05\x00", 2));
  EXPECT_EQ(bytes.substr(172, 2), std::string("\xfe\xff", 2));
  EXPECT_EQ(bytes.substr(186, 2), std::string("\x11\x80", 2));

  StoredMessageHeader back;
  ASSERT_EQ(DecodeStoredMessageHeader(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                                      back),
            1);
  EXPECT_EQ(back.toUserName, std::string(35, 't'));
  EXPECT_EQ(back.origNet, -2);
  EXPECT_EQ(back.Attribute, 0x8011);
}

TEST(StoredMessageHeader, HostileHeaders) {
  // Fields without any terminator give their first width - 1 bytes; a
  // header that is not whole is refused and leaves the record as it was.
  std::string noTerminators(kStoredHeaderSize, 'A');
  StoredMessageHeader header;
  ASSERT_EQ(DecodeStoredMessageHeader(
                std::span(reinterpret_cast<const unsigned char*>(noTerminators.data()), noTerminators.size()), header),
            1);
  EXPECT_EQ(header.fromUserName, std::string(35, 'A'));
  EXPECT_EQ(header.subject, std::string(71, 'A'));
  EXPECT_EQ(header.DateTime, std::string(19, 'A'));

  StoredMessageHeader untouched;
  untouched.subject = "kept";
  std::string shortHeader(kStoredHeaderSize - 1, '\0');
  EXPECT_EQ(DecodeStoredMessageHeader(
                std::span(reinterpret_cast<const unsigned char*>(shortHeader.data()), shortHeader.size()), untouched),
            0);
  EXPECT_EQ(untouched.subject, "kept");

  TempDir dir;
  FileHandle stream = StreamOf(dir, shortHeader);
  EXPECT_EQ(ReadStoredMessageHeader(stream.get(), untouched), 0);
}

}  // namespace
}  // namespace kelpie
