// FidoNet stored messages (*.MSG): the 190-byte header and the text reader.
//
// A stored message is a fixed header followed by the message text. All
// integers are 16-bit little-endian; strings are NUL-terminated in fixed
// fields and zero-filled after the terminator when written here.
//
//   offset width field
//        0    36 fromUserName
//       36    36 toUserName
//       72    72 subject
//      144    20 DateTime ("01 Dec 26  10:00:00")
//      164     2 timesRead
//      166     2 destNode
//      168     2 origNode
//      170     2 cost
//      172     2 origNet
//      174     2 destNet
//      176     8 destZone, origZone, destPoint, origPoint (not read)
//      184     2 replyTo
//      186     2 Attribute
//      188     2 nextReply
//
// The text: lines ended by CR, kludge lines beginning with 0x01, one NUL
// at the end. LF bytes inside a line are ordinary bytes to ReadTextLine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace kelpie {

inline constexpr std::size_t kStoredHeaderSize = 190;
/// Offset of the Attribute word, the only field MarkSent rewrites.
inline constexpr long kAttributeOffset = 186;

/// Attribute bits the gateway looks at (FTS-0001 numbering).
inline constexpr std::uint16_t kAttributeSent = 0x0008;
inline constexpr std::uint16_t kAttributeFileAttached = 0x0010;
/// Made on the local system: only such a message may name an attached file
/// by its full path.
inline constexpr std::uint16_t kAttributeLocal = 0x0100;

/// Field widths, terminator included; the texts hold at most width - 1
/// bytes.
inline constexpr std::size_t kUserNameField = 36;
inline constexpr std::size_t kSubjectField = 72;
inline constexpr std::size_t kDateTimeField = 20;

struct StoredMessageHeader {
  std::string fromUserName;  // 35
  std::string toUserName;    // 35
  std::string subject;       // 71
  std::string DateTime;      // 19
  std::int16_t timesRead = 0;
  std::int16_t destNode = 0;
  std::int16_t origNode = 0;
  std::int16_t cost = 0;
  std::int16_t origNet = 0;
  std::int16_t destNet = 0;
  std::int16_t destZone = 0;
  std::int16_t origZone = 0;
  std::int16_t destPoint = 0;
  std::int16_t origPoint = 0;
  std::int16_t replyTo = 0;
  std::uint16_t Attribute = 0;
  std::int16_t nextReply = 0;
};

/// Decodes a header from its 190 bytes. A string field without a NUL gives
/// its first width - 1 bytes. 1 on success, 0 when fewer than 190 bytes are
/// given (the header is then unchanged).
[[nodiscard]] int DecodeStoredMessageHeader(std::span<const unsigned char> bytes, StoredMessageHeader& header);
/// The 190 bytes of a header; longer strings are cut to their field.
std::string EncodeStoredMessageHeader(const StoredMessageHeader& header);

/// Reads the header from the current position of the stream. 1 on
/// success, 0 when the stream ends before 190 bytes were read.
[[nodiscard]] int ReadStoredMessageHeader(std::FILE* stream, StoredMessageHeader& header);
/// Writes the 190 header bytes at the current position; 1 on success.
[[nodiscard]] int WriteStoredMessageHeader(std::FILE* stream, const StoredMessageHeader& header);

/// Reads bytes into `line` until `terminator` (consumed, not stored) or end
/// of file: result 1. A NUL byte met first (when the terminator is not NUL)
/// ends the text: the read stops after it and the result is 0. `line` holds
/// at most `capacity` - 1 bytes (the capacity of a fixed buffer, terminator
/// included): the bytes of a longer line are read and dropped up to its
/// terminator, so the next call starts at the next line.
[[nodiscard]] int ReadTextLine(std::FILE* stream, std::string& line, std::size_t capacity, char terminator);

}  // namespace kelpie
