/*
 * Decodes a stored message's header, merges bits into its attribute word and reads its text by
 * line. An update first computes the new two bytes without writing, then passes them on as a patch
 * for the same offset, so a caller can also take the bytes and write them later.
 */
#include "fidonet_input/stored_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "core/byte_codec.h"
#include "core/line_reader.h"
#include "platform/file.h"
#include "platform/undo_journal.h"

namespace kelpie {

std::optional<StoredMessageHeader> ReadStoredMessageHeader(std::FILE* stream) {
  std::array<char, kStoredHeaderSize> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return std::nullopt;
  return DecodeStoredMessageHeader(std::string_view(bytes.data(), bytes.size()));
}

AttributeUpdate AttributeWordWith(const std::string& path, std::uint16_t bits, std::string& word) {
  // O_NOFOLLOW makes a path whose last component is a symbolic link fail here, as kOpenFailed.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return AttributeUpdate::kOpenFailed;
  std::array<char, 2> bytes{};
  bool read = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(kAttributeOffset)) ==
              static_cast<ssize_t>(bytes.size());
  ::close(fd);
  if (!read) return AttributeUpdate::kWriteFailed;
  ByteReader in(std::string_view(bytes.data(), bytes.size()));
  // OR only adds bits: 0x0001 with 0x0100 gives 0x0101, and bits already set stay set.
  word = AttributeWord(static_cast<std::uint16_t>(in.U16() | bits));
  return AttributeUpdate::kDone;
}

std::string AttributeWord(std::uint16_t attribute) {
  ByteWriter out;
  out.U16(attribute);
  return out.Take();
}

AttributeUpdate AddStoredMessageAttributes(const std::string& path, std::uint16_t bits) {
  std::string word;
  AttributeUpdate read = AttributeWordWith(path, bits, word);
  // On failure `word` was never filled, so no patch may be made from it.
  if (read != AttributeUpdate::kDone) return read;
  return ApplyPendingPatch({path, static_cast<std::int64_t>(kAttributeOffset), word}, false)
             ? AttributeUpdate::kDone
             : AttributeUpdate::kWriteFailed;
}

bool ReadTextLine(LineReader& text, std::string& line, std::size_t capacity, char terminator) {
  // Capacity 72 gives a bound of 71; the test keeps capacity 0 from wrapping to a huge bound.
  PieceRule rule = piece_rules::kFidoHeadLine.WithBound(capacity > 0 ? capacity - 1 : 0);
  rule.lineEnd = terminator;
  return text.Read(rule, line) != PieceEnd::kTextEnd;
}

bool ReadTextLine(std::FILE* stream, std::string& line, std::size_t capacity, char terminator) {
  LineReader text(stream);
  return ReadTextLine(text, line, capacity, terminator);
}

}  // namespace kelpie
