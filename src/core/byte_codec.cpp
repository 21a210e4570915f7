/*
 * Turns numbers and texts into bytes and back. The writer appends to one growing string; the
 * reader moves a position through a view and checks the room left before taking a field. Both
 * sides cut texts at the first NUL and at a capacity.
 */
#include "core/byte_codec.h"

namespace kelpie {
namespace {

std::string_view UpToNul(std::string_view text, std::size_t capacity) {
  // Whichever limit comes first wins. The result is a view into the caller's bytes, not a copy.
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return text.substr(0, capacity < text.size() ? capacity : text.size());
}

}  // namespace

void ByteWriter::U8(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }

// 0x1234 is stored as 34 12.
void ByteWriter::U16(std::uint16_t value) {
  bytes_.push_back(static_cast<char>(value & 0xff));
  bytes_.push_back(static_cast<char>((value >> 8) & 0xff));
}

void ByteWriter::U32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes_.push_back(static_cast<char>((value >> shift) & 0xff));
}

void ByteWriter::FixedText(std::string_view text, std::size_t width, std::size_t capacity) {
  // Clamping the capacity to the width keeps the padding count below from wrapping around.
  std::string_view kept = UpToNul(text, capacity < width ? capacity : width);
  bytes_.append(kept);
  bytes_.append(width - kept.size(), '\0');
}

void ByteWriter::Text(std::string_view text, std::size_t capacity) {
  bytes_.append(UpToNul(text, capacity));
  bytes_.push_back('\0');
}

std::string_view ByteReader::Bytes(std::size_t count) {
  if (!Fits(count)) return std::string_view();
  std::string_view bytes = bytes_.substr(position_, count);
  position_ += count;
  return bytes;
}

std::string ByteReader::FixedText(std::size_t width, std::size_t capacity) {
  return std::string(UpToNul(Bytes(width), capacity));
}

ByteReader::TextEnd ByteReader::Text(std::size_t capacity, std::string& text, bool* cut) {
  text.clear();
  if (cut != nullptr) *cut = false;
  if (!ok_) return TextEnd::kUnterminated;
  std::string_view rest = bytes_.substr(position_);
  std::size_t nul = rest.find('\0');
  std::string_view whole = nul == std::string_view::npos ? rest : rest.substr(0, nul);
  text.assign(whole.substr(0, capacity < whole.size() ? capacity : whole.size()));
  // "hello" with capacity 3 gives "hel" and a cut, while the position still moves by 6, past the
  // NUL.
  if (cut != nullptr) *cut = whole.size() > capacity;
  if (nul == std::string_view::npos) {
    // The rest is used up, so a following numeric read fails.
    position_ = bytes_.size();
    return TextEnd::kUnterminated;
  }
  position_ += nul + 1;
  return TextEnd::kTerminated;
}

}  // namespace kelpie
