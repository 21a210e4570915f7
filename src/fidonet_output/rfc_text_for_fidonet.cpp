/*
 * Turns a message into text in a FidoNet target charset: it undoes MIME encodings, picks one
 * readable part as the body, names other non-empty parts in bracketed lines and decodes the header
 * values it needs. A message without MIME fields, whose body is ASCII and whose wanted values need
 * no decoding, leaves early. Otherwise the text passes through UTF-8: Decoding brings parts and
 * header values into it, then ConvertFromUtf8 takes them to the target. Cutting values to capacity
 * comes after that, because it counts target bytes. The body travels in the returned message, the
 * header values through `values`.
 */
#include "fidonet_output/rfc_text_for_fidonet.h"

#include <optional>
#include <vector>

#include "core/charset_settings.h"
#include "core/encoded_words.h"
#include "core/gateway.h"
#include "core/html_text.h"
#include "core/log_text.h"
#include "core/mime_header.h"
#include "core/mime_structure.h"
#include "core/text.h"
#include "core/transfer_encoding.h"

namespace kelpie {
namespace {

constexpr std::size_t kValueCapacity = 79;
constexpr std::size_t kNameCapacity = 35;
constexpr std::size_t kAttachmentLines = 32;

// State for decoding one message. `fallback` is the charset for text that declares none or an
// unknown one. PrepareFidonetText fills the fields by position, so their order matters.
struct Decoding {
  Gateway& gateway;
  std::string_view messageName;
  Charset fallback;
  std::size_t replaced = 0;
  std::vector<std::string> problems;

  // Keeps each distinct text once, in order of first appearance. Several parts with the same
  // defect therefore give one log line per message.
  void Problem(std::string problem) {
    for (const std::string& known : problems)
      if (known == problem) return;
    problems.push_back(std::move(problem));
  }

  // The bytes of a leaf with its transfer encoding undone.
  std::string Undo(const MimeLeaf& leaf, bool& decoded) {
    decoded = false;
    // The comparisons are exact, so the encoding name has to arrive in lower case. An unrecognized
    // one is reported and its bytes are used unchanged.
    const std::string& encoding = leaf.transferEncoding;
    if (encoding == "quoted-printable") {
      DecodedBytes bytes = DecodeQuotedPrintable(leaf.body);
      if (bytes.malformed) Problem("quoted-printable with stray \"=\" kept as it stands");
      decoded = true;
      return std::move(bytes.bytes);
    }
    if (encoding == "base64") {
      DecodedBytes bytes = DecodeBase64(leaf.body);
      if (bytes.malformed) Problem("base64 with bytes outside its alphabet passed over");
      decoded = true;
      return std::move(bytes.bytes);
    }
    if (!encoding.empty() && encoding != "7bit" && encoding != "8bit" && encoding != "binary")
      Problem("unknown transfer encoding " + CutToCapacity(encoding, 40) + " read as it stands");
    return std::string(leaf.body);
  }

  // A leaf's text in UTF-8.
  std::string TextOf(const MimeLeaf& leaf) {
    bool decoded = false;
    std::string bytes = Undo(leaf, decoded);
    // A lone CR stays: "a\r\nb" becomes "a\nb", but "a\rb" is unchanged. Bodies that were not
    // transfer-encoded keep their line ends.
    if (decoded) {
      // Encoded text has CRLF line ends (the canonical form).
      std::string lines;
      lines.reserve(bytes.size());
      for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
          lines.push_back(bytes[i]);
      bytes = std::move(lines);
    }
    Converted text;
    const std::string& declared = leaf.contentType.charset;
    if (declared.empty()) {
      text = UndeclaredToUtf8(bytes, fallback);
    } else if (std::optional<Charset> charset = MimeCharsetByName(declared)) {
      text = ConvertToUtf8(bytes, *charset);
    } else {
      Problem("unknown charset " + CutToCapacity(declared, 40) + " read as undeclared text");
      text = UndeclaredToUtf8(bytes, fallback);
    }
    replaced += text.replaced;
    // HTML is reduced to text after the charset step, so HtmlToText receives UTF-8.
    if (leaf.contentType.subtype == "html") return HtmlToText(text.text);
    return std::move(text.text);
  }

  std::string AttachmentLine(const MimeLeaf& leaf) {
    bool decoded = false;
    // The part is decoded just to measure it, so the line shows the decoded size. This can also
    // record problems for a part whose content is not passed on.
    std::size_t size = Undo(leaf, decoded).size();
    std::string line = "[attachment ";
    if (!leaf.filename.empty()) {
      DecodedHeaderText name = DecodeEncodedWords(leaf.filename, fallback);
      line += CutUtf8(name.text, 200) + ", ";
    }
    line += CutToCapacity(leaf.contentType.type + "/" + leaf.contentType.subtype, 80);
    // Rounds up to whole KB: 1 byte and 1024 bytes both give 1, 1025 bytes give 2.
    line += Format(", %zu KB, not gated]", (size + 1023) / 1024);
    // The file name and type come from the message; a line break in them would split the one-line
    // notice, so control characters become blanks.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return line;
  }

  // A header value decoded to UTF-8.
  std::string Header(std::string_view value) {
    DecodedHeaderText decoded = DecodeEncodedWords(value, fallback);
    replaced += decoded.replaced;
    if (!decoded.unknownCharset.empty())
      Problem("unknown charset " + CutToCapacity(decoded.unknownCharset, 40) +
              " of an encoded word read as undeclared text");
    return std::move(decoded.text);
  }
};

// True for a possible encoded word ("=?") and for raw 8-bit bytes, which need a charset conversion
// too.
bool NeedsDecoding(std::string_view value) {
  return value.find("=?") != std::string_view::npos || !IsAscii(value);
}

// A text part marked as an attachment does not qualify as the body, whatever its subtype.
bool IsText(const MimeLeaf& leaf, std::string_view subtype) {
  return leaf.contentType.type == "text" && leaf.contentType.subtype == subtype && !leaf.attachment;
}

// A text cut to `capacity` bytes that never ends inside a UTF-8 character
// when the set is UTF-8.
std::string CutFor(const Charset& target, std::string_view text, std::size_t capacity) {
  return target.IsUtf8() ? CutUtf8(text, capacity) : CutToCapacity(text, capacity);
}

}  // namespace

FidonetText PrepareFidonetText(Gateway& gateway, const FidonetTextInput& input,
                               const Charset& target, const DecodedHeaderValues& values) {
  FidonetText result;
  // Without a usable split between header and body there is nothing to convert, and the default
  // result goes back.
  if (input.bodyStart == 0 || input.bodyStart > input.message.size()) return result;
  std::string_view header = input.message.substr(0, input.bodyStart);
  std::string_view body = input.message.substr(input.bodyStart);
  std::optional<std::string> fromValue = FindHeaderField(header, "From");
  std::optional<std::string> toValue = FindHeaderField(header, "To");
  std::optional<std::string> subjectValue = FindHeaderField(header, "Subject");
  bool mime = HasMimeFields(header);
  // An encoded To value counts only when the caller wants it, that is when values.to is set.
  bool headersEncoded = (fromValue && NeedsDecoding(*fromValue)) ||
                        (values.to && toValue && NeedsDecoding(*toValue)) ||
                        (subjectValue && NeedsDecoding(*subjectValue));
  // MIME fields alone rule out this shortcut, since a quoted-printable or base64 body is itself
  // ASCII.
  if (!mime && !headersEncoded && IsAscii(body)) return result;
  result.rewritten = true;

  Decoding decoding{gateway, input.messageName, RfcCharsetOf(gateway), 0, {}};
  std::string text;
  if (mime) {
    MimeWalk walk = WalkMime(header, body);
    for (std::string& problem : walk.problems) decoding.Problem(std::move(problem));
    // The first plain text part wins even when an HTML part precedes it; HTML is taken only when
    // there is no plain one. With neither, `chosen` stays null and the body consists of the
    // attachment lines. The pointer refers into walk.leaves, which must not change while it is
    // used.
    const MimeLeaf* chosen = nullptr;
    for (const MimeLeaf& leaf : walk.leaves)
      if (!chosen && IsText(leaf, "plain")) chosen = &leaf;
    for (const MimeLeaf& leaf : walk.leaves)
      if (!chosen && IsText(leaf, "html")) chosen = &leaf;
    if (chosen) text = decoding.TextOf(*chosen);
    // One line per other part, up to kAttachmentLines; an empty part is
    // nothing to name.
    std::string attachments;
    std::size_t named = 0;
    std::size_t more = 0;
    for (const MimeLeaf& leaf : walk.leaves) {
      if (&leaf == chosen || leaf.body.empty()) continue;
      // With 35 other non-empty parts, 32 get a line and the rest become "[3 more parts, not
      // gated]".
      if (named++ < kAttachmentLines)
        attachments += decoding.AttachmentLine(leaf) + "\n";
      else
        ++more;
    }
    if (more > 0) attachments += Format("[%zu more parts, not gated]\n", more);
    if (!attachments.empty()) {
      // Ends an unfinished last line, then adds an empty one: "Hi" becomes "Hi\n\n" before the
      // first notice. An empty text gets neither.
      if (!text.empty() && text.back() != '\n') text.push_back('\n');
      if (!text.empty()) text.push_back('\n');
      text += attachments;
    }
  } else {
    Converted undeclared = UndeclaredToUtf8(body, decoding.fallback);
    decoding.replaced += undeclared.replaced;
    text = std::move(undeclared.text);
  }

  Converted converted = ConvertFromUtf8(text, target);
  std::size_t replaced = decoding.replaced + converted.replaced;
  // The header is copied unchanged, so the body offset stays valid and encoded words remain in it;
  // their decoded forms go out through `values`.
  result.message = std::string(header) + converted.text;
  result.bodyStart = header.size();
  bool eightBit = !IsAscii(converted.text);

  // Returns nothing for a missing value or one that needs no decoding, and the caller's existing
  // value then stays as it is.
  auto convertHeader = [&](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value || !NeedsDecoding(*value)) return std::nullopt;
    Converted done = ConvertFromUtf8(decoding.Header(*value), target);
    replaced += done.replaced;
    if (!IsAscii(done.text)) eightBit = true;
    return std::move(done.text);
  };
  if (std::optional<std::string> done = convertHeader(fromValue)) {
    values.from = CutFor(target, *done, kValueCapacity);
    std::string name;
    // The name is taken from the full value, not from values.from, so the 79-byte cut cannot lose
    // a name that stands late in it.
    ExtractPersonalName(*done, name);
    // ExtractPersonalName cuts bytes; a UTF-8 name loses the character cut.
    values.fromName = CutFor(target, name, kNameCapacity);
    if (target.IsUtf8())
      while (!values.fromName.empty() && !IsValidUtf8(values.fromName)) values.fromName.pop_back();
  }
  if (std::optional<std::string> done = convertHeader(subjectValue))
    values.subject = CutFor(target, *done, kValueCapacity);
  if (values.to) {
    if (std::optional<std::string> done = convertHeader(toValue))
      *values.to = CutFor(target, *done, kValueCapacity);
  }

  std::string name = LogText(input.messageName);
  for (const std::string& problem : decoding.problems)
    gateway.log(0, "fido: MIME: %s in %s", problem.c_str(), name.c_str());
  if (replaced > 0)
    gateway.log(0, "fido: %zu characters not in %s replaced in %s", replaced,
                target.fidoName.empty() ? target.iconvName.c_str() : target.fidoName.c_str(),
                name.c_str());
  // Pure ASCII output gets no kludge; one 8-bit character in the body or a converted header value
  // is enough for it. The literal is split because C is a hex digit and would otherwise be read as
  // part of the \x01 escape.
  if (eightBit)
    result.chrsKludge = Format(
        "\x01"
        "CHRS: %s %d\r",
        target.fidoName.empty() ? target.iconvName.c_str() : target.fidoName.c_str(),
        CharsetLevel(target));
  return result;
}

}  // namespace kelpie
