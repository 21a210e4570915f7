// The walk over the packed messages of a packet's bytes (laid out in
// core/fido_formats.h): every reader of a packet (the inbound split, the
// end of an echomail packet being appended to, the inspector) goes through
// it, so a packet's messages are found in one way only.
//
// The walk begins after the 58-byte packet header and reads one packed
// message after the other until the terminator (a message type word of 0,
// or fewer than two bytes left). It stops early at a message header that is
// cut, or after a message whose strings or text run past the end.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/byte_codec.h"
#include "core/fido_formats.h"

namespace kelpie {

/// How a walk ended.
enum class PacketWalkEnd {
  kNotYet,      // the walk goes on
  kTerminator,  // at the terminator, or with fewer than two bytes left
  kCutHeader,   // a packed-message header was cut by the end of the bytes
  kCutMessage,  // the last message read has no end (see PackedMessage::complete)
};

class PackedMessageWalk {
 public:
  /// A walk over `packet` (a whole packet, its header included); the bytes
  /// must outlive the walk.
  explicit PackedMessageWalk(std::string_view packet);

  /// Reads the next packed message into `message`: true when one was read
  /// (whole, or cut short by the end of the bytes: the walk then ends with
  /// kCutMessage), false at the end of the walk (end() tells why).
  bool Next(PackedMessage& message);

  PacketWalkEnd end() const { return end_; }
  /// Where the last message read begins, and where its text begins.
  std::size_t messageOffset() const { return messageOffset_; }
  std::size_t textOffset() const { return textOffset_; }
  /// Where the walk stands: after the last whole message (at the
  /// terminator when the walk ended there).
  std::size_t position() const { return position_; }
  /// At the terminator: whether the two bytes are there, and how many
  /// bytes follow them.
  bool HasTerminator() const;
  std::size_t TrailingBytes() const;

 private:
  std::string_view packet_;
  ByteReader reader_;
  PacketWalkEnd end_ = PacketWalkEnd::kNotYet;
  std::size_t messageOffset_ = 0;
  std::size_t textOffset_ = 0;
  std::size_t position_ = kPacketHeaderSize;
};

}  // namespace kelpie
