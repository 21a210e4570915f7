// Character sets of FidoNet and Internet texts, and the conversions
// between them (through the C library's iconv).
//
// FidoNet names its character sets by the FTS-5003 identifiers of the
// CHRS kludge ("^ACHRS: CP866 2"); the Internet by the MIME names of the
// charset parameter ("charset=koi8-r"). A Charset holds the iconv name of
// a set and, when it has one, its FTS-5003 identifier.
//
//   FTS-5003 identifier   iconv name     level
//   CP437 (IBMPC)         CP437          2
//   CP850                 CP850          2
//   CP852                 CP852          2
//   CP866 (+7_FIDO)       CP866          2
//   CP1250, CP1251,       CP1250, ...    2
//   CP1252
//   LATIN-1               ISO-8859-1     2
//   LATIN-2               ISO-8859-2     2
//   LATIN-5               ISO-8859-9     2
//   LATIN-9               ISO-8859-15    2
//   UTF-8                 UTF-8          4
//
// Every conversion goes through UTF-8. Bytes the source set does not
// define and characters the target cannot hold never stop a conversion:
// a character becomes its closest ASCII form (iconv's transliteration,
// "€" to "EUR") or "?", and the conversion counts it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

struct Charset {
  std::string iconvName;  // the name iconv knows the set by
  std::string fidoName;   // the FTS-5003 identifier; empty when it has none
  bool IsUtf8() const { return iconvName == "UTF-8"; }
  bool operator==(const Charset&) const = default;
};

/// UTF-8 and CP437, the sets the gateway falls back on.
Charset Utf8Charset();
Charset Cp437Charset();

/// The set an FTS-5003 identifier names (without regard to case; IBMPC and
/// +7_FIDO are taken as CP437 and CP866), or nothing for a name outside
/// the list.
std::optional<Charset> FidoCharsetByName(std::string_view identifier);
/// The set a MIME charset name (or an FTS-5003 identifier) names, when
/// iconv can convert it: "utf-8", "iso-8859-1", "koi8-r", "latin-2"... A
/// name longer than 40 bytes or holding bytes outside the name alphabet
/// is refused, so no outside text reaches iconv as a name.
std::optional<Charset> MimeCharsetByName(std::string_view name);
/// The level of the CHRS kludge for the set: 4 for UTF-8, 2 otherwise.
int CharsetLevel(const Charset& charset);

/// True when every byte is below 0x80.
bool IsAscii(std::string_view text);
/// True when the text is well-formed UTF-8 (no overlong forms, no
/// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);
/// The length of the UTF-8 sequence starting at `at` when it is well
/// formed, else 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at);
/// At most `capacity` bytes of a UTF-8 text, never ending inside a
/// character.
std::string CutUtf8(std::string_view text, std::size_t capacity);

/// A converted text and the number of characters that were replaced.
struct Converted {
  std::string text;
  std::size_t replaced = 0;
};

/// Converts `text` from `from` to UTF-8. A byte sequence the set does not
/// define becomes "?" and is counted.
Converted ConvertToUtf8(std::string_view text, const Charset& from);
/// Converts a UTF-8 text to `to`. A character the set cannot hold becomes
/// its transliteration or "?" and is counted; a malformed UTF-8 byte
/// becomes "?" and is counted.
Converted ConvertFromUtf8(std::string_view text, const Charset& to);
/// Text of unknown set to UTF-8: taken as UTF-8 when it is valid UTF-8,
/// else as `fallback`.
Converted UndeclaredToUtf8(std::string_view text, const Charset& fallback);

}  // namespace kelpie
