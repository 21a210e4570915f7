#include "fidonet_input/stored_message.h"

#include <array>

#include "core/byte_codec.h"
#include "core/line_reader.h"
#include "platform/file.h"

namespace kelpie {

std::optional<StoredMessageHeader> ReadStoredMessageHeader(std::FILE* stream) {
  std::array<char, kStoredHeaderSize> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return std::nullopt;
  return DecodeStoredMessageHeader(std::string_view(bytes.data(), bytes.size()));
}

AttributeUpdate AddStoredMessageAttributes(const std::string& path, std::uint16_t bits) {
  FileHandle message = OpenFile(path, "r+b");
  if (!message) return AttributeUpdate::kOpenFailed;
  std::FILE* raw = message.get();
  std::array<char, 2> word{};
  if (std::fseek(raw, static_cast<long>(kAttributeOffset), SEEK_SET) != 0 ||
      std::fread(word.data(), 1, word.size(), raw) != word.size())
    return AttributeUpdate::kWriteFailed;
  ByteReader in(std::string_view(word.data(), word.size()));
  ByteWriter out;
  out.U16(static_cast<std::uint16_t>(in.U16() | bits));
  bool ok = std::fseek(raw, static_cast<long>(kAttributeOffset), SEEK_SET) == 0 &&
            std::fwrite(out.bytes().data(), 1, out.size(), raw) == out.size() &&
            std::fflush(raw) == 0;
  std::FILE* closing = message.release();
  ok = std::fclose(closing) == 0 && ok;
  return ok ? AttributeUpdate::kDone : AttributeUpdate::kWriteFailed;
}

bool ReadTextLine(LineReader& text, std::string& line, std::size_t capacity, char terminator) {
  PieceRule rule = piece_rules::kFidoHeadLine.WithBound(capacity > 0 ? capacity - 1 : 0);
  rule.lineEnd = terminator;
  return text.Read(rule, line) != PieceEnd::kTextEnd;
}

bool ReadTextLine(std::FILE* stream, std::string& line, std::size_t capacity, char terminator) {
  LineReader text(stream);
  return ReadTextLine(text, line, capacity, terminator);
}

}  // namespace kelpie
