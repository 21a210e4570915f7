/*
 * Reads FidoNet addresses (zone:net/node.point) in full, partial and pattern form and writes them
 * as text. The parsers only look for the separators and take the number after each, whatever else
 * stands there. IsWellFormedFidoAddress is the strict check; it stores nothing and the parsers do
 * not call it, so a caller that wants bad text refused has to ask it first.
 */
#include "core/fido_address.h"

#include <charconv>

#include "core/text.h"

namespace kelpie {
namespace {

// Working capacities of the address texts.
constexpr std::size_t kAddressText = 79;
constexpr std::size_t kPatternText = 31;

// A number of an address text, stored like a C cast into a 16-bit field
// (modulo 65536), so an absurd number never overflows.
std::int16_t AddressNumber(std::string_view text) {
  // 65537 is stored as 1 and 40000 as -25536.
  return static_cast<std::int16_t>(ParseDecimal(text));
}

// `position` must be that of a found separator: npos plus 1 wraps to 0 and would return the whole
// text. A separator at the very end gives an empty part.
std::string_view After(std::string_view text, std::size_t position) {
  return position + 1 <= text.size() ? text.substr(position + 1) : std::string_view();
}

// Skips leading blanks, keeps at most `capacity` bytes and ends the text at
// its first NUL (the texts were NUL-terminated where they came from).
std::string_view WorkingText(std::string_view text, std::size_t capacity) {
  // Blanks go before the cut, so they do not use up the capacity.
  text.remove_prefix(SkipSpaces(text));
  if (text.size() > capacity) text = text.substr(0, capacity);
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  return text;
}

// Ends the text before its first CR, LF, blank or "@": what follows an
// address.
void EndAtAddressEnd(std::string_view& text) {
  // "2:5020/42@net" becomes "2:5020/42"; a text with none of these bytes stays whole.
  for (std::size_t position = 0; position < text.size(); ++position) {
    switch (text[position]) {
      case '\r':
      case '\n':
      case ' ':
      case '@':
        text = text.substr(0, position);
        return;
      default:
        break;
    }
  }
}

std::int16_t PatternPart(std::string_view part) {
  // "*" is stored as -1. Only the first byte is tested, because the part arrives with the rest of
  // the pattern behind it.
  if (!part.empty() && part.front() == '*') return -1;
  return AddressNumber(part);
}

// A number of digits only, at most 32767 (or "*" where a pattern allows).
bool IsAddressNumber(std::string_view part, bool star) {
  if (star && part == "*") return true;
  // Five digits bound the sum at 99999, so it cannot overflow before the range check. Leading
  // zeros count: "00042" passes, "000042" does not.
  if (part.empty() || part.size() > 5) return false;
  long value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= 32767;
}

}  // namespace

bool IsWellFormedFidoAddress(std::string_view text, FidoAddressForm form) {
  if (form == FidoAddressForm::kFull) {
    // Only the full form may carry a domain; in the other forms an "@" fails the digit check.
    std::size_t at = text.find('@');
    if (at != std::string_view::npos) text = text.substr(0, at);
  }
  std::size_t colon = text.find(':');
  std::size_t slash = text.find('/');
  std::size_t dot = text.find('.');
  bool star = form == FidoAddressForm::kPattern;
  if (form != FidoAddressForm::kPartial &&
      (colon == std::string_view::npos || slash == std::string_view::npos))
    return false;
  if (form == FidoAddressForm::kPattern && dot == std::string_view::npos) return false;
  // This holds for partial addresses too: "2:5020" is refused because a zone needs both net and
  // node after it.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || slash < colon))
    return false;
  if (dot != std::string_view::npos && slash != std::string_view::npos && dot < slash) return false;
  // `start` moves past each checked part. In "2:5020/42.5" it goes from 0 to 2 to 7, and the node
  // then runs up to the dot at 9.
  std::size_t start = 0;
  if (colon != std::string_view::npos) {
    if (!IsAddressNumber(text.substr(0, colon), star)) return false;
    start = colon + 1;
  }
  if (slash != std::string_view::npos) {
    if (!IsAddressNumber(text.substr(start, slash - start), star)) return false;
    start = slash + 1;
  }
  std::size_t nodeEnd = dot == std::string_view::npos ? text.size() : dot;
  // A partial address may be a point alone (".5").
  bool pointOnly = form == FidoAddressForm::kPartial && start == 0 && nodeEnd == 0 &&
                   dot != std::string_view::npos;
  // In ".5" the empty node is let through, but in "2:5020/.5" `start` is 7, so the empty node is
  // refused.
  if (!pointOnly && !IsAddressNumber(text.substr(start, nodeEnd - start), star)) return false;
  if (dot != std::string_view::npos && !IsAddressNumber(text.substr(dot + 1), star)) return false;
  return true;
}

bool ParseFidoAddress(std::string_view text, FidoAddress& address) {
  std::string_view work = WorkingText(text, kAddressText);
  EndAtAddressEnd(work);
  std::size_t colon = work.find(':');
  if (colon == std::string_view::npos) return false;
  std::size_t slash = work.find('/', colon + 1);
  if (slash == std::string_view::npos) return false;
  // Nothing is stored until both separators are found, so a false return leaves `address` as it
  // was.
  address.zone = AddressNumber(work.substr(0, colon));
  address.net = AddressNumber(After(work, colon));
  address.node = AddressNumber(After(work, slash));
  std::size_t dot = work.find('.', slash + 1);
  // A missing point is set to 0 here, while the partial form leaves it alone.
  address.point = dot == std::string_view::npos ? 0 : AddressNumber(After(work, dot));
  return true;
}

// Parts are peeled off from the right, and those not given keep the caller's values, so `address`
// must hold the defaults beforehand. "5020/42.5" stores point 5, then node 42, and the remaining
// "5020" becomes the net because a slash was seen; a bare "42" is a node.
void ParsePartialFidoAddress(std::string_view text, FidoAddress& address) {
  std::string_view work = WorkingText(text, kAddressText);
  EndAtAddressEnd(work);

  std::size_t dot = work.find('.');
  if (dot != std::string_view::npos) {
    address.point = AddressNumber(After(work, dot));
    work = work.substr(0, dot);
  }
  bool hadSlash = false;
  std::size_t slash = work.find('/');
  if (slash != std::string_view::npos) {
    address.node = AddressNumber(After(work, slash));
    work = work.substr(0, slash);
    hadSlash = true;
  }
  bool hadColon = false;
  std::size_t colon = work.find(':');
  if (colon != std::string_view::npos) {
    address.net = AddressNumber(After(work, colon));
    address.zone = AddressNumber(work.substr(0, colon));
    work = work.substr(0, colon);
    hadColon = true;
  }
  // After a colon the rest is the zone text, already stored, and must not be taken for a net or
  // node.
  if (work.empty() || hadColon) return;
  if (hadSlash)
    address.net = AddressNumber(work);
  else
    address.node = AddressNumber(work);
}

bool ParseFidoAddressPattern(std::string_view text, FidoAddress& pattern) {
  // Unlike the address parsers, this one skips no leading blanks and does not stop at a blank or
  // "@".
  std::string_view work = text.substr(0, text.size() > kPatternText ? kPatternText : text.size());
  std::size_t nul = work.find('\0');
  if (nul != std::string_view::npos) work = work.substr(0, nul);
  std::size_t colon = work.find(':');
  std::size_t slash = work.find('/');
  std::size_t dot = work.find('.');
  if (colon == std::string_view::npos || slash == std::string_view::npos ||
      dot == std::string_view::npos)
    return false;
  pattern.zone = PatternPart(work);
  pattern.net = PatternPart(After(work, colon));
  pattern.node = PatternPart(After(work, slash));
  pattern.point = PatternPart(After(work, dot));
  return true;
}

std::string FormatFidoAddress(const FidoAddress& address) {
  // "%d:%d/%d.%d", without a pass through printf.
  std::string text;
  text.reserve(24);
  const int parts[] = {address.zone, address.net, address.node, address.point};
  // The NUL marks the last part, which gets no separator. A point of 0 is still written, as in
  // "2:5020/42.0".
  const char separators[] = {':', '/', '.', '\0'};
  for (std::size_t i = 0; i < 4; ++i) {
    char digits[16];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, parts[i]);
    // to_chars writes no terminating NUL, so the end pointer sets the length.
    text.append(digits, end.ptr);
    if (separators[i] != '\0') text.push_back(separators[i]);
  }
  return text;
}

}  // namespace kelpie
