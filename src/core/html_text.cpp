/*
 * Reads HTML in one pass from left to right and builds the text as it goes, without a tree of
 * elements. HtmlToText takes either a tag, a character reference or a single byte at each step;
 * ReadReference decodes the reference and AppendUtf8 writes its code point. Three pieces of state
 * carry over between steps: whether a pre element is open, which closing tag ends skipped content,
 * and whether a blank is owed before the next visible character.
 */
#include "core/html_text.h"

#include <cstdint>

#include "core/text.h"

namespace kelpie {
namespace {

struct NamedEntity {
  const char* name;
  std::uint32_t code;
};

// Names are compared with case, since "auml" and "Auml" are different letters. A name that is not
// listed stays in the text as it was written.
constexpr NamedEntity kEntities[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xa0},    {"copy", 0xa9},    {"reg", 0xae},      {"deg", 0xb0},     {"euro", 0x20ac},
    {"pound", 0xa3},   {"yen", 0xa5},     {"sect", 0xa7},     {"laquo", 0xab},   {"raquo", 0xbb},
    {"auml", 0xe4},    {"ouml", 0xf6},    {"uuml", 0xfc},     {"Auml", 0xc4},    {"Ouml", 0xd6},
    {"Uuml", 0xdc},    {"szlig", 0xdf},   {"eacute", 0xe9},   {"egrave", 0xe8},  {"ecirc", 0xea},
    {"agrave", 0xe0},  {"aacute", 0xe1},  {"acirc", 0xe2},    {"ccedil", 0xe7},  {"iacute", 0xed},
    {"oacute", 0xf3},  {"uacute", 0xfa},  {"ntilde", 0xf1},   {"Eacute", 0xc9},  {"aring", 0xe5},
    {"oslash", 0xf8},  {"aelig", 0xe6},   {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
    {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"ldquo", 0x201c},  {"rdquo", 0x201d}, {"bull", 0x2022},
    {"middot", 0xb7},  {"times", 0xd7},   {"shy", 0xad},
};

const char* const kBlockElements[] = {
    "p",  "div", "br",    "li",         "tr",  "h1", "h2", "h3", "h4",    "h5",      "h6",
    "ul", "ol",  "table", "blockquote", "pre", "hr", "dt", "dd", "title", "section", "article"};

// Zero, surrogates and values above 0x10ffff have no valid place in the text and become U+FFFD. As
// an example, 0x20ac takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) code = 0xfffd;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
  }
}

bool IsBlockElement(std::string_view name) {
  for (const char* block : kBlockElements)
    if (EqualsNoCase(name, block)) return true;
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The character reference at `at` ("&" there); `length` gets its length
// with the ";" when it reads as one.
bool ReadReference(std::string_view html, std::size_t at, std::uint32_t& code,
                   std::size_t& length) {
  constexpr std::size_t kLongest = 12;
  std::size_t semicolon = html.find(';', at);
  // The distance limit keeps a plain "&" from pairing with a semicolon far along in the text. For
  // "&amp;" the distance is 4 and the length 5.
  if (semicolon == std::string_view::npos || semicolon - at > kLongest) return false;
  std::string_view name = html.substr(at + 1, semicolon - at - 1);
  length = semicolon - at + 1;
  // "&#65;" and "&#x41;" both give 65. A foreign character among the digits, or no digits at all
  // as in "&#x;", makes it no reference, and the caller then writes the "&" as text.
  if (name.size() >= 2 && name[0] == '#') {
    bool hex = name[1] == 'x' || name[1] == 'X';
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (char c : name.substr(hex ? 2 : 1)) {
      int digit = c >= '0' && c <= '9'          ? c - '0'
                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                : -1;
      if (digit < 0) return false;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      // Holding the value just above the Unicode range stops it from wrapping around 32 bits: ten
      // decimal digits fit within the length limit and can exceed them. AppendUtf8 later turns
      // such a value into U+FFFD.
      if (value > 0x10ffff) value = 0x110000;
      ++digits;
    }
    if (digits == 0) return false;
    code = value;
    return true;
  }
  for (const NamedEntity& entity : kEntities) {
    if (name == entity.name) {
      code = entity.code;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  int pre = 0;
  std::string skipUntil;  // the closing tag whose content is left out
  bool pendingSpace = false;
  // Ends the current line at most once, so neighbouring block tags such as "</div><div>" give one
  // line end. An owed blank is dropped, which keeps blanks off the ends of lines.
  auto lineEnd = [&] {
    pendingSpace = false;
    if (!out.empty() && out.back() != '\n') out.push_back('\n');
  };
  std::size_t at = 0;
  while (at < html.size()) {
    char c = html[at];
    if (c == '<') {
      std::size_t close = html.find('>', at + 1);
      if (close == std::string_view::npos) break;  // a tag never closed ends the text
      std::string_view tag = html.substr(at + 1, close - at - 1);
      at = close + 1;
      if (tag.starts_with("!--")) {
        // The search starts right after "!--" and not after the ">" found above, because a comment
        // may contain that character: in "<!-- a > b -->" the first ">" is not the end. An
        // unclosed comment takes the rest of the input.
        std::size_t end = html.find("-->", at - 1 - tag.size() + 3);
        at = end == std::string_view::npos ? html.size() : std::max(at, end + 3);
        continue;
      }
      bool closing = !tag.empty() && tag[0] == '/';
      if (closing) tag.remove_prefix(1);
      // The name stops at a blank or a slash, so "<BR/>" and "<br class=x>" both give "br".
      std::size_t nameEnd = 0;
      while (nameEnd < tag.size() && !IsSpace(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
      std::string name = ToLowerAscii(tag.substr(0, nameEnd));
      // While content is skipped, only the matching closing tag counts. A script inside head does
      // not replace the awaited "head", and block tags in there add no line ends.
      if (!skipUntil.empty()) {
        if (closing && name == skipUntil) skipUntil.clear();
        continue;
      }
      if (!closing && (name == "script" || name == "style" || name == "head")) {
        skipUntil = name;
        continue;
      }
      // A flag and not a depth: the first closing tag ends it, however many were opened.
      if (name == "pre") pre = closing ? 0 : 1;
      if (IsBlockElement(name)) {
        // An opening p adds an empty line, so "a<p>b" becomes "a", an empty line and "b". At the
        // very start of the text there is nothing to stand apart from, and a closing p only ends
        // its line.
        if (name == "p" && !closing && !out.empty()) {
          lineEnd();
          out.push_back('\n');  // a paragraph stands apart
        } else {
          lineEnd();
        }
      }
      continue;
    }
    if (!skipUntil.empty()) {
      ++at;
      continue;
    }
    // The blank is only noted here and written before the next visible character. Inline tags
    // leave the note alone, so "a <b> b" gives "a b", and a line never starts with a collapsed
    // blank.
    if (IsSpace(c) && !pre) {
      if (!out.empty() && out.back() != '\n') pendingSpace = true;
      ++at;
      continue;
    }
    if (pendingSpace) {
      out.push_back(' ');
      pendingSpace = false;
    }
    std::uint32_t code = 0;
    std::size_t length = 0;
    if (c == '&' && ReadReference(html, at, code, length)) {
      // A no-break space becomes an ordinary blank but is written at once, so several in a row are
      // kept and not collapsed.
      AppendUtf8(out, code == 0xa0 ? ' ' : code);
      at += length;
      continue;
    }
    // Reached only inside pre, since elsewhere a CR counts as a blank; dropping it turns CR LF
    // into a plain line end.
    if (c == '\r') {
      ++at;
      continue;
    }
    out.push_back(c);
    ++at;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  // After the trimming, a text that is not empty ends in exactly one line end, and an empty one
  // stays empty.
  if (!out.empty()) out.push_back('\n');
  return out;
}

}  // namespace kelpie
