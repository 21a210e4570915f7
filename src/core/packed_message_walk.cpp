/*
 * Steps a reader through the packet one message at a time. Next sets the end state once and
 * returns false on every later call.
 */
#include "core/packed_message_walk.h"

namespace kelpie {

PackedMessageWalk::PackedMessageWalk(std::string_view packet) : packet_(packet), reader_(packet) {
  reader_.Skip(kPacketHeaderSize);
  // A packet shorter than its header ends at once; position_ at its size leaves no bytes, so
  // HasTerminator is false.
  if (!reader_.ok()) {
    end_ = PacketWalkEnd::kTerminator;
    position_ = packet.size();
  }
}

bool PackedMessageWalk::Next(PackedMessage& message) {
  if (end_ != PacketWalkEnd::kNotYet) return false;
  if (AtPacketEnd(reader_)) {
    end_ = PacketWalkEnd::kTerminator;
    return false;
  }
  messageOffset_ = reader_.position();
  std::optional<PackedMessage> read = DecodePackedMessage(reader_);
  if (!read) {
    end_ = PacketWalkEnd::kCutHeader;
    return false;
  }
  message = std::move(*read);
  // The strings after the header: three names, then the text.
  textOffset_ = messageOffset_ + kPackedMessageHeaderSize;
  for (std::size_t i = 0; i < 3 && textOffset_ < packet_.size(); ++i) {
    std::size_t nul = packet_.find('\0', textOffset_);
    textOffset_ = nul == std::string_view::npos ? packet_.size() : nul + 1;
  }
  // position_ stays where the cut message begins, the end of the last whole one.
  if (!message.complete || !reader_.ok()) {
    end_ = PacketWalkEnd::kCutMessage;
    return true;
  }
  position_ = reader_.position();
  return true;
}

bool PackedMessageWalk::HasTerminator() const {
  return end_ == PacketWalkEnd::kTerminator && packet_.size() >= position_ &&
         packet_.size() - position_ >= kPacketTerminator.size();
}

// With position_ at 58 and 63 bytes in all, two are the terminator and 3 trail it.
std::size_t PackedMessageWalk::TrailingBytes() const {
  return HasTerminator() ? packet_.size() - position_ - kPacketTerminator.size() : 0;
}

}  // namespace kelpie
