// Little-endian encoding and bounds-checked decoding of binary fields.
//
// Every binary format of the gateway (packets, stored messages, kelpie.dat,
// msgids.dat) is written field by field through a ByteWriter and read
// through a ByteReader, never by dumping a struct: the byte order is least
// significant byte first on every host.
//
// A ByteReader never reads past the end of its bytes. A read that does not
// fit fails, leaves the position where it was and makes the reader failed:
// from then on every read fails and gives 0 or an empty text. A decoder can
// therefore read all its fields and check ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelpie {

/// Collects encoded fields in a byte string.
class ByteWriter {
 public:
  void U8(std::uint8_t value);
  void U16(std::uint16_t value);
  void I16(std::int16_t value) { U16(static_cast<std::uint16_t>(value)); }
  void U32(std::uint32_t value);
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  /// The bytes as they stand.
  void Bytes(std::string_view bytes) { bytes_.append(bytes); }
  /// A fixed field of `width` bytes: the text up to its first NUL, at most
  /// `capacity` bytes of it (capacity <= width), padded with NUL bytes.
  /// With capacity == width a text that fills the field has no terminator.
  void FixedText(std::string_view text, std::size_t width, std::size_t capacity);
  /// The text up to its first NUL, at most `capacity` bytes of it, and one
  /// NUL byte.
  void Text(std::string_view text, std::size_t capacity);

  const std::string& bytes() const { return bytes_; }
  std::string Take() { return std::move(bytes_); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

/// Reads encoded fields from a byte range it does not own (the bytes must
/// outlive the reader).
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  explicit ByteReader(std::span<const unsigned char> bytes)
      : bytes_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}
  explicit ByteReader(std::span<const std::byte> bytes)
      : bytes_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

  /// False once a read did not fit.
  bool ok() const { return ok_; }
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return ok_ ? bytes_.size() - position_ : 0; }
  bool AtEnd() const { return remaining() == 0; }

  std::uint8_t U8() { return Fits(1) ? static_cast<std::uint8_t>(bytes_[position_++]) : 0; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  /// The next `count` bytes as they stand.
  std::string_view Bytes(std::size_t count);
  /// Skips `count` bytes.
  void Skip(std::size_t count) { (void)Bytes(count); }
  /// A fixed field of `width` bytes: its text up to the first NUL, at most
  /// `capacity` bytes of it (a field without a NUL gives its first
  /// `capacity` bytes).
  std::string FixedText(std::size_t width, std::size_t capacity);

  /// A NUL-terminated text: the bytes up to the next NUL, at most
  /// `capacity` of them; the rest of a longer text is passed over, so the
  /// reader stays at the field after it. `cut` (when given) tells whether
  /// bytes were passed over. When no NUL is left the text runs to the end
  /// of the bytes and the result is kUnterminated (the reader stays ok).
  enum class TextEnd { kTerminated, kUnterminated };
  TextEnd Text(std::size_t capacity, std::string& text, bool* cut = nullptr);

 private:
  bool Fits(std::size_t count) {
    if (ok_ && count <= bytes_.size() - position_) return true;
    ok_ = false;
    return false;
  }
  // The next `count` bytes (at most 4) as a little-endian number.
  std::uint32_t Little(std::size_t count) {
    if (!Fits(count)) return 0;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[position_ + i]))
               << (8 * i);
    position_ += count;
    return value;
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace kelpie
