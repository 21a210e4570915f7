#include "fidonet_input/stored_message.h"

#include <array>

namespace kelpie {
namespace {

// Reads little-endian fields from a fixed byte range; every read is checked
// against the bytes that are left.
class HeaderReader {
 public:
  explicit HeaderReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  std::string String(std::size_t width) {
    std::string text;
    if (!Has(width)) return text;
    for (std::size_t i = 0; i < width - 1 && bytes_[pos_ + i] != 0; ++i)
      text.push_back(static_cast<char>(bytes_[pos_ + i]));
    pos_ += width;
    return text;
  }

  std::uint16_t Word() {
    if (!Has(2)) return 0;
    std::uint16_t value = static_cast<std::uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
    pos_ += 2;
    return value;
  }

  std::int16_t SignedWord() { return static_cast<std::int16_t>(Word()); }

 private:
  bool Has(std::size_t count) const { return count <= bytes_.size() - pos_; }

  std::span<const unsigned char> bytes_;
  std::size_t pos_ = 0;
};

void PutString(std::string& out, const std::string& text, std::size_t width) {
  std::size_t length = text.size() < width - 1 ? text.size() : width - 1;
  // A NUL inside the text ends it, as it would in the field.
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '\0') {
      length = i;
      break;
    }
  }
  out.append(text, 0, length);
  out.append(width - length, '\0');
}

void PutWord(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

int DecodeStoredMessageHeader(std::span<const unsigned char> bytes, StoredMessageHeader& header) {
  if (bytes.size() < kStoredHeaderSize) return 0;
  HeaderReader reader(bytes.first(kStoredHeaderSize));
  StoredMessageHeader h;
  h.fromUserName = reader.String(kUserNameField);
  h.toUserName = reader.String(kUserNameField);
  h.subject = reader.String(kSubjectField);
  h.DateTime = reader.String(kDateTimeField);
  h.timesRead = reader.SignedWord();
  h.destNode = reader.SignedWord();
  h.origNode = reader.SignedWord();
  h.cost = reader.SignedWord();
  h.origNet = reader.SignedWord();
  h.destNet = reader.SignedWord();
  h.destZone = reader.SignedWord();
  h.origZone = reader.SignedWord();
  h.destPoint = reader.SignedWord();
  h.origPoint = reader.SignedWord();
  h.replyTo = reader.SignedWord();
  h.Attribute = reader.Word();
  h.nextReply = reader.SignedWord();
  header = std::move(h);
  return 1;
}

std::string EncodeStoredMessageHeader(const StoredMessageHeader& header) {
  std::string out;
  out.reserve(kStoredHeaderSize);
  PutString(out, header.fromUserName, kUserNameField);
  PutString(out, header.toUserName, kUserNameField);
  PutString(out, header.subject, kSubjectField);
  PutString(out, header.DateTime, kDateTimeField);
  for (std::int16_t word : {header.timesRead, header.destNode, header.origNode, header.cost, header.origNet,
                            header.destNet, header.destZone, header.origZone, header.destPoint, header.origPoint,
                            header.replyTo})
    PutWord(out, static_cast<std::uint16_t>(word));
  PutWord(out, header.Attribute);
  PutWord(out, static_cast<std::uint16_t>(header.nextReply));
  return out;
}

int ReadStoredMessageHeader(std::FILE* stream, StoredMessageHeader& header) {
  std::array<unsigned char, kStoredHeaderSize> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return 0;
  return DecodeStoredMessageHeader(bytes, header);
}

int WriteStoredMessageHeader(std::FILE* stream, const StoredMessageHeader& header) {
  std::string bytes = EncodeStoredMessageHeader(header);
  return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() ? 1 : 0;
}

int ReadTextLine(std::FILE* stream, std::string& line, std::size_t capacity, char terminator) {
  line.clear();
  const std::size_t limit = capacity > 0 ? capacity - 1 : 0;
  int c;
  while ((c = std::getc(stream)) != EOF) {
    char byte = static_cast<char>(c);
    if (byte == terminator) return 1;
    if (byte == '\0') return 0;
    if (line.size() < limit) line.push_back(byte);
  }
  return 1;
}

}  // namespace kelpie
