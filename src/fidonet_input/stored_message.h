// FidoNet stored messages (*.MSG) on disk: reading the 190-byte header
// (laid out in core/fido_formats.h), updating its Attribute word in place,
// and the text reader.
//
// The text: lines ended by CR, kludge lines beginning with 0x01, one NUL
// at the end. LF bytes inside a line are ordinary bytes to ReadTextLine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/fido_formats.h"
#include "core/line_reader.h"

namespace kelpie {

/// Reads the header from the current position of the stream; none when
/// the stream ends before 190 bytes were read.
[[nodiscard]] std::optional<StoredMessageHeader> ReadStoredMessageHeader(std::FILE* stream);

/// What became of an update of the Attribute word.
enum class AttributeUpdate {
  kDone,
  kOpenFailed,   // the message cannot be opened for writing; it is unchanged
  kWriteFailed,  // too short to hold a header, or the word could not be written
};
/// Sets `bits` in the Attribute word of the stored message at `path`. Only
/// the two bytes of that word change; the rest of the header and the text
/// stay byte for byte.
[[nodiscard]] AttributeUpdate AddStoredMessageAttributes(const std::string& path,
                                                         std::uint16_t bits);
/// The Attribute word of the stored message at `path` with `bits` set, in
/// `word`: the two bytes to write at kAttributeOffset (a unit of work writes
/// them once its commit holds the message's work). The message must open
/// for writing, so that the write can be made.
[[nodiscard]] AttributeUpdate AttributeWordWith(const std::string& path, std::uint16_t bits,
                                                std::string& word);

/// The two bytes of an Attribute word as they stand at kAttributeOffset.
std::string AttributeWord(std::uint16_t attribute);

/// Reads bytes into `line` until `terminator` (consumed, not stored) or end
/// of file: true. A NUL byte met first (when the terminator is not NUL)
/// ends the text: the read stops after it and the result is false. `line` holds
/// at most `capacity` - 1 bytes (the capacity of a fixed buffer, terminator
/// included): the bytes of a longer line are read and dropped up to its
/// terminator, so the next call starts at the next line.
/// Reads from `text`, which remembers that a NUL ended the text: every
/// later read then gives false and an empty line.
[[nodiscard]] bool ReadTextLine(LineReader& text, std::string& line, std::size_t capacity,
                                char terminator);
/// Reads from the stream's current position.
[[nodiscard]] bool ReadTextLine(std::FILE* stream, std::string& line, std::size_t capacity,
                                char terminator);

}  // namespace kelpie
