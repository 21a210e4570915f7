/*
 * Finds character sets by name and converts texts through iconv, with UTF-8 as the common form.
 * Names are looked up in two small tables first and then tried on iconv itself. The conversions
 * are loops: Converter takes what it can and stops at the first input it cannot take, then the
 * caller writes a replacement, counts it, steps over the input and resets the descriptor. UTF-8
 * sets and pure ASCII texts bypass iconv and are only checked and repaired.
 */
#include "core/charset.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/text.h"

namespace kelpie {
namespace {

struct FidoName {
  const char* identifier;
  const char* iconvName;
};

// The FTS-5003 identifiers the gateway reads and writes, and their aliases.
constexpr FidoName kFidoNames[] = {
    {"CP437", "CP437"},        {"CP850", "CP850"},         {"CP852", "CP852"},
    {"CP866", "CP866"},        {"CP1250", "CP1250"},       {"CP1251", "CP1251"},
    {"CP1252", "CP1252"},      {"LATIN-1", "ISO-8859-1"},  {"LATIN-2", "ISO-8859-2"},
    {"LATIN-5", "ISO-8859-9"}, {"LATIN-9", "ISO-8859-15"}, {"UTF-8", "UTF-8"},
};
// Kept apart from kFidoNames so that FidoIdentifierOf, which searches only that table, yields the
// main identifier: IBMPC leads to CP437.
constexpr FidoName kFidoAliases[] = {{"IBMPC", "CP437"}, {"+7_FIDO", "CP866"}};

constexpr std::size_t kCharsetNameCapacity = 40;

std::string FidoIdentifierOf(std::string_view iconvName) {
  for (const FidoName& name : kFidoNames)
    if (EqualsNoCase(iconvName, name.iconvName)) return name.identifier;
  return std::string();
}

// An iconv descriptor that closes itself.
class Converter {
 public:
  // iconv_open takes the target set first. When it fails, ok() is false and neither Reset nor
  // Convert may be called.
  Converter(const std::string& to, const std::string& from)
      : descriptor_(iconv_open(to.c_str(), from.c_str())) {}
  // A copy would close the same descriptor twice.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (ok()) iconv_close(descriptor_);
  }
  bool ok() const { return descriptor_ != reinterpret_cast<iconv_t>(-1); }
  // Needed after a failed conversion, so that no shift state from before the error affects the
  // next input.
  void Reset() { iconv(descriptor_, nullptr, nullptr, nullptr, nullptr); }

  // Converts as much of `in` as goes; `in` advances past what was taken.
  // Returns 0 when all of it was converted, else the errno that stopped
  // the conversion (EILSEQ or EINVAL at in.front()).
  int Convert(std::string_view& in, std::string& out) {
    char buffer[4096];
    while (!in.empty()) {
      char* inPointer = const_cast<char*>(in.data());
      std::size_t inLeft = in.size();
      char* outPointer = buffer;
      std::size_t outLeft = sizeof buffer;
      std::size_t result = iconv(descriptor_, &inPointer, &inLeft, &outPointer, &outLeft);
      // errno is saved at once, before the append below can change it.
      int error = result == static_cast<std::size_t>(-1) ? errno : 0;
      out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
      // iconv lowers inLeft by what it consumed even when it stops early, so the view now begins
      // at the first byte not converted.
      in.remove_prefix(in.size() - inLeft);
      // E2BIG only means that the buffer was full. It has just been emptied into out, so the loop
      // goes on.
      if (error == E2BIG) continue;
      if (error != 0) return error;
    }
    // The shift state back to its initial form (stateful sets).
    char* outPointer = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(descriptor_, nullptr, nullptr, &outPointer, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
    return 0;
  }

 private:
  iconv_t descriptor_;
};

// The slash is not in the alphabet, so a name cannot carry an iconv suffix such as //TRANSLIT.
bool IsCharsetNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ':' || c == '+';
}

// A UTF-8 text with every malformed byte replaced by "?".
Converted RepairUtf8(std::string_view text) {
  Converted result;
  if (IsValidUtf8(text)) {
    result.text.assign(text);
    return result;
  }
  result.text.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      result.text.push_back('?');
      ++result.replaced;
      // Only one byte is passed over, so a good character after a broken lead byte survives: E2 41
      // becomes "?A" with one replacement.
      ++at;
    } else {
      result.text.append(text, at, length);
      at += length;
    }
  }
  return result;
}

}  // namespace

Charset Utf8Charset() { return Charset{"UTF-8", "UTF-8"}; }
Charset Cp437Charset() { return Charset{"CP437", "CP437"}; }

std::optional<Charset> FidoCharsetByName(std::string_view identifier) {
  for (const FidoName& name : kFidoNames)
    if (EqualsNoCase(identifier, name.identifier)) return Charset{name.iconvName, name.identifier};
  for (const FidoName& name : kFidoAliases)
    if (EqualsNoCase(identifier, name.identifier))
      return Charset{name.iconvName, FidoIdentifierOf(name.iconvName)};
  return std::nullopt;
}

std::optional<Charset> MimeCharsetByName(std::string_view name) {
  if (name.empty() || name.size() > kCharsetNameCapacity) return std::nullopt;
  for (char c : name)
    if (!IsCharsetNameByte(c)) return std::nullopt;
  if (std::optional<Charset> fido = FidoCharsetByName(name)) return fido;
  std::string upper = ToUpperAscii(name);
  if (upper == "UTF8" || upper == "UTF-8") return Utf8Charset();
  if (upper == "US-ASCII" || upper == "ASCII" || upper == "ANSI_X3.4-1968")
    return Charset{"ISO-8859-1", "LATIN-1"};  // a superset, so stray 8-bit bytes survive
  // Opening a converter is the test whether iconv knows the name; the probe closes itself on
  // return.
  Converter probe("UTF-8", upper);
  if (!probe.ok()) return std::nullopt;
  // "koi8-r" gives KOI8-R without an identifier, while "iso-8859-2" gives ISO-8859-2 with LATIN-2.
  return Charset{upper, FidoIdentifierOf(upper)};
}

int CharsetLevel(const Charset& charset) { return charset.IsUtf8() ? 4 : 2; }

bool IsAscii(std::string_view text) {
  // Eight bytes at a time: no byte of them has its top bit set.
  constexpr std::uint64_t kTopBits = 0x8080808080808080u;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    // The copy avoids a misaligned read, since a text may start at any address.
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & kTopBits) != 0) return false;
  }
  for (; at < text.size(); ++at)
    if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
  return true;
}

// The caller must pass a position inside the text: the lead byte is read before any length check.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint32_t value;
  // C0 and C1 are left out because they could only start overlong forms; leads above F4 would pass
  // U+10FFFF.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    value = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    value = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  // Three bytes must encode at least 0x800 and no surrogate: E0 80 80 decodes to 0 and ED A0 80 to
  // 0xD800, so both are refused.
  if (length == 3 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) return 0;
  if (length == 4 && (value < 0x10000 || value > 0x10ffff)) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string CutUtf8(std::string_view text, std::size_t capacity) {
  if (text.size() <= capacity) return std::string(text);
  // The text is longer than capacity here, so text[end] exists and is the first byte left out. For
  // "a€" (61 E2 82 AC) and capacity 3, end goes from 3 back to 1 and "a" remains.
  std::size_t end = capacity;
  // Back over continuation bytes to the lead byte of the character cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

Converted ConvertToUtf8(std::string_view text, const Charset& from) {
  if (from.IsUtf8() || IsAscii(text)) return RepairUtf8(text);
  Converted result;
  Converter converter("UTF-8", from.iconvName);
  // When iconv cannot open the set, the text is kept as UTF-8 if it is valid, else read as
  // ISO-8859-1.
  if (!converter.ok()) return UndeclaredToUtf8(text, Charset{"ISO-8859-1", "LATIN-1"});
  result.text.reserve(text.size() * 2);
  std::string_view rest = text;
  while (converter.Convert(rest, result.text) != 0) {
    // A byte the set does not define (or a sequence cut by the end).
    result.text.push_back('?');
    ++result.replaced;
    // The refused byte is at the front of rest, and dropping it guarantees progress.
    rest.remove_prefix(1);
    converter.Reset();
  }
  // iconv's own decoders may let through what is not UTF-8 (old five-byte
  // forms under an alias of UTF-8): the result is made well formed.
  if (!IsValidUtf8(result.text)) {
    Converted repaired = RepairUtf8(result.text);
    repaired.replaced += result.replaced;
    return repaired;
  }
  return result;
}

Converted ConvertFromUtf8(std::string_view text, const Charset& to) {
  if (to.IsUtf8() || IsAscii(text)) return RepairUtf8(text);
  Converted result;
  // The strict converter stops at a character the target cannot hold, so that it can be counted;
  // the approximate one then gets just that character. With transliteration alone, substitutions
  // would pass without a stop.
  Converter strict(to.iconvName, "UTF-8");
  Converter approximate(to.iconvName + "//TRANSLIT", "UTF-8");
  if (!strict.ok()) return RepairUtf8(text);
  result.text.reserve(text.size());
  std::string_view rest = text;
  while (strict.Convert(rest, result.text) != 0) {
    std::size_t length = Utf8SequenceLength(rest, 0);
    // Counts characters, not bytes written: "€" turned into "EUR" adds one.
    ++result.replaced;
    if (length == 0) {
      result.text.push_back('?');
      rest.remove_prefix(1);
    } else {
      std::string_view character = rest.substr(0, length);
      std::string approximation;
      if (approximate.ok()) {
        approximate.Reset();
        std::string_view in = character;
        // Output from a failed attempt is dropped, so that "?" replaces the whole character.
        if (approximate.Convert(in, approximation) != 0) approximation.clear();
      }
      result.text += approximation.empty() ? std::string("?") : approximation;
      rest.remove_prefix(length);
    }
    strict.Reset();
  }
  return result;
}

Converted UndeclaredToUtf8(std::string_view text, const Charset& fallback) {
  if (IsValidUtf8(text)) return Converted{std::string(text), 0};
  // The text has just failed as UTF-8, so a UTF-8 fallback would turn its bad bytes into "?".
  // ISO-8859-1 keeps them as characters: E9 becomes "é".
  return ConvertToUtf8(text, fallback.IsUtf8() ? Charset{"ISO-8859-1", "LATIN-1"} : fallback);
}

}  // namespace kelpie
