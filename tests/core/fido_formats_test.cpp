// The byte codec and the FidoNet formats: encode, decode, same fields; short
// and hostile bytes give no record and never a read past the end.
#include "core/fido_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_codec.h"

namespace kelpie {
namespace {

// The explicit size keeps the bytes after an embedded NUL; building a string from the bare literal
// would stop at the first one.
std::string Bytes(const char* literal, std::size_t size) { return std::string(literal, size); }

// Writes one field of each kind, compares the raw bytes, then reads them back in the same order.
// The numbers take 1 + 2 + 2 + 4 + 4 = 13 bytes, low byte first: 0x1234 goes out as 34 12 and -2
// as fe ff. The byte comparison is what pins the layout, since a writer and reader that swapped
// bytes alike would still pass the round trip.
TEST(ByteCodec, LittleEndianFieldsAndTexts) {
  ByteWriter out;
  out.U8(0xab);
  out.U16(0x1234);
  out.I16(-2);
  out.U32(0x89abcdef);
  out.I32(-1);
  out.FixedText("pw", 8, 8);
  out.FixedText("ABCDEFGHIJ", 8, 8);  // a full field keeps no terminator
  // The first number is the field's width and the second the most characters kept. The text also
  // stops at its NUL, so "cd" is lost and the four bytes are "ab" and two zeros.
  out.FixedText(Bytes("ab\0cd", 5), 4, 3);
  // An unpadded text: cut to three characters and closed with a NUL, it takes four bytes.
  out.Text("hello", 3);
  EXPECT_EQ(out.bytes(), Bytes("\xab\x34\x12\xfe\xff\xef\xcd\xab\x89\xff\xff\xff\xff"
                               "pw\0\0\0\0\0\0ABCDEFGHab\0\0hel\0",
                               13 + 8 + 8 + 4 + 4));

  ByteReader in(out.bytes());
  EXPECT_EQ(in.U8(), 0xab);
  EXPECT_EQ(in.U16(), 0x1234);
  EXPECT_EQ(in.I16(), -2);
  EXPECT_EQ(in.U32(), 0x89abcdefu);
  EXPECT_EQ(in.I32(), -1);
  EXPECT_EQ(in.FixedText(8, 8), "pw");
  // A text bound smaller than the width shortens what is returned, not what is consumed: all eight
  // bytes are passed over, so the next read starts at "ab".
  EXPECT_EQ(in.FixedText(8, 5), "ABCDE");
  EXPECT_EQ(in.FixedText(4, 3), "ab");
  std::string text;
  EXPECT_EQ(in.Text(10, text), ByteReader::TextEnd::kTerminated);
  EXPECT_EQ(text, "hel");
  EXPECT_TRUE(in.ok());
  // The terminator of the last text was consumed with it, or one byte would be left here.
  EXPECT_TRUE(in.AtEnd());
}

// A fixed-size read that runs short fails the reader for good, and later reads give 0 or an empty
// text. A text without its NUL is a different case: the result says so, but the reader stays ok.
TEST(ByteCodec, ReadsPastTheEndFailAndStayFailed) {
  const std::string bytes = Bytes("\x01\x02\x03", 3);
  ByteReader in(bytes);
  EXPECT_EQ(in.U16(), 0x0201);
  EXPECT_EQ(in.U16(), 0);  // one byte left
  EXPECT_FALSE(in.ok());
  EXPECT_EQ(in.U8(), 0);  // the byte that was left is not read either
  // The failure drops what was left, so a loop over the remaining bytes would end.
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.FixedText(1, 1), "");

  // The count of nine leaves out the literal's own terminator, so that "gh" runs into the end of
  // the bytes without a NUL.
  ByteReader texts(std::string_view("abcdef\0gh", 9));
  std::string text;
  bool cut = false;
  EXPECT_EQ(texts.Text(3, text, &cut), ByteReader::TextEnd::kTerminated);
  EXPECT_EQ(text, "abc");
  EXPECT_TRUE(cut);  // the rest up to the NUL is passed over
  // The flag is still true from the call before, so finding it false below shows that Text sets it
  // each time.
  EXPECT_EQ(texts.Text(10, text, &cut), ByteReader::TextEnd::kUnterminated);
  EXPECT_EQ(text, "gh");
  EXPECT_FALSE(cut);
  EXPECT_TRUE(texts.ok());
  EXPECT_TRUE(texts.AtEnd());
}

// A header whose two ends differ in zone, net, node and point, so that swapped fields show up. The
// capability words and product data are left at their defaults, which the round trip checks too.
PacketHeader SamplePacketHeader() {
  PacketHeader h;
  h.originNode = 99;
  h.destinationNode = 0xffff;  // -1
  h.year = 1995;
  h.month = 2;
  h.day = 5;
  h.hour = 14;
  h.minute = 7;
  h.second = 9;
  h.originNet = 240;
  h.destinationNet = 241;
  h.password = "SECRET";
  h.originZoneCopy = 2;
  h.destinationZoneCopy = 3;
  h.originZone = 2;
  h.destinationZone = 3;
  h.originPoint = 0;
  h.destinationPoint = 7;
  return h;
}

TEST(PacketHeaderFormat, RoundTripAndShortBytes) {
  PacketHeader h = SamplePacketHeader();
  std::string bytes = EncodePacketHeader(h);
  ASSERT_EQ(bytes.size(), kPacketHeaderSize);
  // The bytes behind the header are ignored: decoding needs at least kPacketHeaderSize bytes, not
  // exactly that many.
  std::optional<PacketHeader> back = DecodePacketHeader(bytes + "rest of the packet");
  ASSERT_TRUE(back);
  // Comparing the encodings covers the fields that have no expectation of their own below.
  EXPECT_EQ(EncodePacketHeader(*back), bytes);
  EXPECT_EQ(back->password, "SECRET");
  EXPECT_EQ(back->year, 1995);
  EXPECT_EQ(back->capabilityWord, 0x0001);
  EXPECT_EQ(back->capabilityWordSwapped, 0x0100);
  EXPECT_EQ(std::string(back->productData.data(), 4), "XPKT");
  EXPECT_EQ(PacketOrigin(*back), (FidoAddress{2, 240, 99, 0}));
  // The header holds the node as an unsigned 0xffff, while an address has signed 16-bit parts, so
  // it comes out as -1.
  EXPECT_EQ(PacketDestination(*back), (FidoAddress{3, 241, -1, 7}));

  h.password = "ABCDEFGH";  // eight bytes, no terminator
  back = DecodePacketHeader(EncodePacketHeader(h));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->password, "ABCDEFGH");

  EXPECT_FALSE(DecodePacketHeader(bytes.substr(0, kPacketHeaderSize - 1)));
  EXPECT_FALSE(DecodePacketHeader(""));
}

// The date has 19 characters, which with its NUL exactly fill the 20-byte field. The text starts
// with a 0x01 byte and uses CR as its line end; both must survive the codec unchanged.
PackedMessage SampleMessage() {
  PackedMessage m;
  m.header.originNode = 99;
  m.header.destinationNode = 5;
  m.header.originNet = 240;
  m.header.destinationNet = 240;
  m.header.attributes = 0x0181;
  m.header.date = "05 Mar 95  14:07:09";
  m.toUser = "Joe Smith";
  m.fromUser = "John Doe";
  m.subject = "Hello";
  m.text = "\x01MSGID: 2:240/99 1\rLine one\rLine two\r";
  return m;
}

// Builds a packet body the way it lies in a packet, messages back to back and then the terminator,
// and reads it with the loop a caller would use: ask AtPacketEnd first, then decode one message.
TEST(PackedMessageFormat, RoundTripOfAPacketBody) {
  PackedMessage first = SampleMessage();
  PackedMessage second = SampleMessage();
  second.toUser = "uucp";
  second.text = "AREA:TEST\rHi\r";
  std::string body =
      EncodePackedMessage(first) + EncodePackedMessage(second) + std::string(kPacketTerminator);
  // Seven 16-bit words make 14 bytes, the date another 20, 34 in all. The first word is 2, node 99
  // is 63 00, net 240 is f0 00 and the attributes 0x0181 are 81 01.
  EXPECT_EQ(EncodePackedMessage(first).substr(0, kPackedMessageHeaderSize),
            Bytes("\x02\x00\x63\x00\x05\x00\xf0\x00\xf0\x00\x81\x01\x00\x00"
                  "05 Mar 95  14:07:09\x00",
                  34));

  ByteReader in(body);
  std::vector<PackedMessage> read;
  // AtPacketEnd looks ahead without consuming anything, which is why the terminator is still
  // unread after the loop. It must come before each decode, as the terminator is too short to be a
  // message header.
  while (!AtPacketEnd(in)) {
    std::optional<PackedMessage> m = DecodePackedMessage(in);
    ASSERT_TRUE(m);
    read.push_back(*m);
  }
  ASSERT_EQ(read.size(), 2u);
  for (const PackedMessage& m : read) {
    EXPECT_TRUE(m.complete);
    EXPECT_FALSE(m.namesCut);
  }
  EXPECT_EQ(EncodePackedMessage(read[0]), EncodePackedMessage(first));
  EXPECT_EQ(read[0].subject, "Hello");
  EXPECT_EQ(read[0].text, first.text);
  EXPECT_EQ(read[0].header.attributes, 0x0181);
  EXPECT_EQ(read[1].toUser, "uucp");
  EXPECT_EQ(read[1].text, "AREA:TEST\rHi\r");
  EXPECT_EQ(in.remaining(), kPacketTerminator.size());
}

// Two kinds of damage are kept apart: namesCut means that a name or subject was longer than its
// bound, complete being false means that the bytes ended before the message did. A message can
// have the first and still be complete.
TEST(PackedMessageFormat, HostileMessages) {
  const std::string header = EncodePackedMessageHeader(SampleMessage().header);

  // Names longer than their FidoNet bounds are cut, and the fields after
  // them are still read in step.
  std::string longNames = header + std::string(100, 't') + '\0' + std::string(36, 'f') + '\0' +
                          std::string(300, 's') + '\0' + "text\r" + '\0';
  // The bounds are 35 characters for each name and 71 for the subject. The 36 f's are just one
  // over. The surplus up to each NUL is skipped; otherwise the 65 t's left over would be taken for
  // the sender.
  ByteReader in(longNames);
  std::optional<PackedMessage> m = DecodePackedMessage(in);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->namesCut);
  EXPECT_TRUE(m->complete);
  EXPECT_EQ(m->toUser, std::string(35, 't'));
  EXPECT_EQ(m->fromUser, std::string(35, 'f'));
  EXPECT_EQ(m->subject, std::string(71, 's'));
  EXPECT_EQ(m->text, "text\r");
  EXPECT_TRUE(in.AtEnd());

  // A date field without a terminator gives its first 19 bytes.
  std::string undatedHeader = header.substr(0, 14) + std::string(20, 'd');
  // The first 14 bytes are the number words, so the 20 d's fill the whole date field. The last
  // byte is given up as the terminator's place.
  ByteReader dates(undatedHeader);
  std::optional<PackedMessageHeader> h = DecodePackedMessageHeader(dates);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->date, std::string(19, 'd'));

  struct Cut {
    const char* name;
    std::string bytes;
    bool decoded;
    std::string subject;
    std::string text;
  };
  // Without a whole header there is no message at all. Once the header is there, a message is
  // returned with whatever could be read: "Joe\0Jo" leaves subject and text empty, while a cut
  // text keeps the part that came.
  const std::vector<Cut> cuts = {
      {"no header", "", false, "", ""},
      {"a header one byte short", header.substr(0, kPackedMessageHeaderSize - 1), false, "", ""},
      {"only the terminator", std::string(kPacketTerminator), false, "", ""},
      {"ends inside the names", header + std::string("Joe\0Jo", 6), true, "", ""},
      {"ends inside the text", header + std::string("Joe\0Jim\0Hi\0Line one\rLine", 24), true, "Hi",
       "Line one\rLine"},
  };
  for (const Cut& c : cuts) {
    ByteReader reader(c.bytes);
    std::optional<PackedMessage> message = DecodePackedMessage(reader);
    // The ASSERT stops the test on a mismatch, so the dereferences below are reached only with a
    // message present.
    ASSERT_EQ(message.has_value(), c.decoded) << c.name;
    if (!message) continue;
    EXPECT_FALSE(message->complete) << c.name;
    EXPECT_EQ(message->subject, c.subject) << c.name;
    EXPECT_EQ(message->text, c.text) << c.name;
    // A cut message uses up the bytes, so a reading loop cannot meet the same fragment again.
    EXPECT_TRUE(reader.AtEnd()) << c.name;
  }

  // The end is a zero word or fewer than two bytes left, so a packet that lacks its terminator
  // ends as well. The word 2 opens another message.
  EXPECT_TRUE(AtPacketEnd(ByteReader(std::string_view("\0\0", 2))));
  EXPECT_TRUE(AtPacketEnd(ByteReader(std::string_view("\x02", 1))));
  EXPECT_FALSE(AtPacketEnd(ByteReader(std::string_view("\x02\x00", 2))));
}

// Checks fixed offsets in the encoded header as well as the round trip, because a field moved in
// both encoder and decoder would otherwise go unnoticed.
TEST(StoredMessageHeaderFormat, LittleEndianZeroFilledAndRoundTrip) {
  StoredMessageHeader header;
  header.fromUserName = "Joe Smith";
  header.toUserName = std::string(50, 't');  // longer than its field
  header.subject = "abc";
  header.DateTime = "20 Dec 26  09:30:00";
  header.origNode = 5;
  header.origNet = -2;
  header.destZone = 2;
  header.origPoint = 7;
  header.Attribute = 0x8011;
  header.nextReply = -1;
  std::string bytes = EncodeStoredMessageHeader(header);
  ASSERT_EQ(bytes.size(), kStoredHeaderSize);
  EXPECT_EQ(bytes.substr(0, 10), std::string("Joe Smith\0", 10));
  // The field is 36 bytes wide, so 35 of the 50 characters are kept and the last byte stays a NUL.
  EXPECT_EQ(bytes.substr(36, 36), std::string(35, 't') + std::string(1, '\0'));
  // The subject field starts at 72 and is 72 bytes wide. Behind "abc" the 69 bytes from 75 to 143
  // must be zero, not leftovers from memory.
  EXPECT_EQ(bytes.substr(75, 69), std::string(69, '\0'));
  EXPECT_EQ(bytes.substr(168, 2), std::string("\x05\x00", 2));
  EXPECT_EQ(bytes.substr(172, 2), std::string("\xfe\xff", 2));
  EXPECT_EQ(bytes.substr(kAttributeOffset, 2), std::string("\x11\x80", 2));

  std::optional<StoredMessageHeader> back = DecodeStoredMessageHeader(bytes);
  ASSERT_TRUE(back);
  // The first encoding already cut the long name, so encoding the decoded header again must give
  // identical bytes.
  EXPECT_EQ(EncodeStoredMessageHeader(*back), bytes);
  EXPECT_EQ(back->toUserName, std::string(35, 't'));
  EXPECT_EQ(back->DateTime, "20 Dec 26  09:30:00");
  EXPECT_EQ(back->origNet, -2);
  EXPECT_EQ(back->origPoint, 7);
  EXPECT_EQ(back->Attribute, 0x8011);
  EXPECT_EQ(back->nextReply, -1);
}

TEST(StoredMessageHeaderFormat, HostileHeaders) {
  // Fields without any terminator give their first width - 1 bytes.
  std::optional<StoredMessageHeader> header =
      DecodeStoredMessageHeader(std::string(kStoredHeaderSize, 'A'));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->fromUserName, std::string(35, 'A'));
  EXPECT_EQ(header->subject, std::string(71, 'A'));
  EXPECT_EQ(header->DateTime, std::string(19, 'A'));
  // Both bytes of the word are 'A', 0x41, so the value is 0x4141: numbers are taken as they come,
  // without a range check.
  EXPECT_EQ(header->Attribute, 0x4141);

  EXPECT_FALSE(DecodeStoredMessageHeader(std::string(kStoredHeaderSize - 1, '\0')));
  EXPECT_FALSE(DecodeStoredMessageHeader(""));
}

}  // namespace
}  // namespace kelpie
