/*
 * Assembles packets in memory from an encoded header, encoded messages and various endings, and
 * lets a PackedMessageWalk run over them. Next is called until it returns false; after that the
 * walk tells why it stopped, where it stands and what lies behind. The expected offsets are sums
 * of 58, the size of the packet header, and the encoded message sizes.
 */
#include "core/packed_message_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpie {
namespace {

// Encodes one message with fixed date, recipient and subject, so that the size varies only with
// the text and the sender.
std::string Message(const std::string& text, const std::string& from = "Joe") {
  PackedMessage m;
  m.header.date = "01 Dec 26  10:00:00";
  m.toUser = "All";
  m.fromUser = from;
  m.subject = "Hi";
  m.text = text;
  return EncodePackedMessage(m);
}

TEST(PackedMessageWalk, EndsAndOffsets) {
  const std::string header = EncodePacketHeader(PacketHeader{});
  const std::string one = Message("AREA:X\rone\r");
  const std::string two = Message("two\r", "Ann");
  const std::string end(2, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> texts;  // of the messages read, whole or cut
    PacketWalkEnd end;
    std::size_t position;  // where the walk stands at its end
    bool terminator;
    std::size_t trailing;
  };
  // A message cut in its text is still handed out by Next, but the position stays at its start, so
  // whole messages end there. One cut in its header is not handed out. kTerminator also covers
  // input that simply ends; HasTerminator tells whether both zero bytes were present. Trailing
  // bytes are counted from behind them.
  const std::vector<Case> cases = {
      {"two messages",
       header + one + two + end,
       {"AREA:X\rone\r", "two\r"},
       PacketWalkEnd::kTerminator,
       58 + one.size() + two.size(),
       true,
       0},
      {"no message", header + end, {}, PacketWalkEnd::kTerminator, 58, true, 0},
      {"bytes after the terminator",
       header + one + end + "xyz",
       {"AREA:X\rone\r"},
       PacketWalkEnd::kTerminator,
       58 + one.size(),
       true,
       3},
      {"one byte of a terminator",
       header + one + std::string(1, '\0'),
       {"AREA:X\rone\r"},
       PacketWalkEnd::kTerminator,
       58 + one.size(),
       false,
       0},
      {"nothing after the message",
       header + one,
       {"AREA:X\rone\r"},
       PacketWalkEnd::kTerminator,
       58 + one.size(),
       false,
       0},
      {"a header cut",
       header + one + two.substr(0, 20),
       {"AREA:X\rone\r"},
       PacketWalkEnd::kCutHeader,
       58 + one.size(),
       false,
       0},
      {"a text without its NUL",
       header + one + two.substr(0, two.size() - 1),
       {"AREA:X\rone\r", "two\r"},
       PacketWalkEnd::kCutMessage,
       58 + one.size(),
       false,
       0},
      {"shorter than a packet header",
       header.substr(0, 30),
       {},
       PacketWalkEnd::kTerminator,
       30,
       false,
       0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PackedMessageWalk walk(k.bytes);
    std::vector<std::string> texts;
    PackedMessage message;
    while (walk.Next(message)) {
      texts.push_back(message.text);
      // Only the second message is checked for offsets, since its start depends on the first one
      // having been passed over correctly.
      if (texts.size() == 2) {
        EXPECT_EQ(walk.messageOffset(), 58 + one.size());
        EXPECT_EQ(message.fromUser, "Ann");
        // The text follows the header and the names "All", "Ann", "Hi".
        EXPECT_EQ(walk.textOffset(), 58 + one.size() + kPackedMessageHeaderSize + 4 + 4 + 3);
      }
    }
    EXPECT_EQ(texts, k.texts);
    EXPECT_EQ(walk.end(), k.end);
    EXPECT_EQ(walk.position(), k.position);
    EXPECT_EQ(walk.HasTerminator(), k.terminator);
    EXPECT_EQ(walk.TrailingBytes(), k.trailing);
    // Asking again must not restart the walk or hand out the cut message a second time.
    EXPECT_FALSE(walk.Next(message)) << "a walk that ended stays ended";
  }
}

}  // namespace
}  // namespace kelpie
