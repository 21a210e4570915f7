/*
 * Finds a field in a raw header block and takes its value apart into parameters. FindHeaderField
 * hands back the unfolded value; the parsers for the two content fields and FindParameter each
 * take such a value and run it through one shared parameter walker, with a callback that keeps
 * what they want. No state outlives a call, and malformed input is skipped or leaves defaults
 * instead of raising an error.
 */
#include "core/mime_header.h"

#include "core/text.h"

namespace kelpie {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// CR counts as a blank here because header lines are split at LF alone. The result is a view into
// the caller's bytes, so it lives no longer than they do.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// An RFC 2231 extended value: charset'language'percent-encoded bytes. The
// charset is dropped: names are read as undeclared text later, which
// takes UTF-8 as it is.
std::string DecodeExtendedValue(std::string_view value) {
  std::size_t first = value.find('\'');
  std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  // Both apostrophes must be there before anything is dropped: UTF-8''K%C3%B6ln.txt leaves
  // K%C3%B6ln.txt, while a value with one or none is decoded from its start.
  if (second != std::string_view::npos) value.remove_prefix(second + 1);
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands, so "50%" stays "50%";
    // %C3 becomes the single byte 12 * 16 + 3 = 195.
    if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
        HexValue(value[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2])));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

// Walks the "; name=value" parameters after the first token of a value
// and calls `take` with each name (lower case) and value (unquoted).
template <typename Take>
void ForEachParameter(std::string_view value, Take take) {
  std::size_t at = value.find(';');
  while (at != std::string_view::npos && at < value.size()) {
    ++at;
    while (at < value.size() && IsBlank(value[at])) ++at;
    std::size_t equals = at;
    while (equals < value.size() && value[equals] != '=' && value[equals] != ';') ++equals;
    // A piece without "=" is passed over. `at` is left on its semicolon, which the next round
    // steps past; at the end of the value npos stops the loop.
    if (equals >= value.size() || value[equals] == ';') {
      at = equals < value.size() ? equals : std::string_view::npos;
      continue;
    }
    std::string name = ToLowerAscii(Trim(value.substr(at, equals - at)));
    std::size_t start = equals + 1;
    while (start < value.size() && IsBlank(value[start])) ++start;
    std::string parameter;
    std::size_t next;
    if (start < value.size() && value[start] == '"') {
      std::size_t i = start + 1;
      // Inside quotes a semicolon is plain text and a backslash makes the next byte literal, so \"
      // does not end the value. Bytes beyond the capacity are still scanned, since the closing
      // quote must be found to know where the next parameter starts.
      while (i < value.size() && value[i] != '"') {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        if (parameter.size() < kParameterCapacity) parameter.push_back(value[i]);
        ++i;
      }
      // The search starts at the closing quote, so text between it and the next semicolon is
      // ignored. When the quote never closes, `i` is at the end and the walk stops after this
      // parameter.
      next = value.find(';', i);
    } else {
      next = value.find(';', start);
      std::string_view raw =
          Trim(value.substr(start, next == std::string_view::npos ? next : next - start));
      parameter = CutToCapacity(raw, kParameterCapacity);
    }
    take(name, parameter);
    at = next;
  }
}

}  // namespace

std::optional<std::string> FindHeaderField(std::string_view header, std::string_view name) {
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t lf = header.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? header.size() : lf;
    std::string_view line = header.substr(at, end - at);
    at = end + 1;
    // The length test comes first because it makes the index of the colon valid. The colon must
    // follow the name directly, so a longer field name with the same beginning does not match.
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name))
      continue;
    std::string value(line.substr(name.size() + 1));
    // A line that begins with a blank continues the field. Its leading blank is kept and only the
    // line ends go, so "a;", CR LF, " b=c" joins to "a; b=c".
    while (at < header.size() && IsBlank(header[at])) {
      std::size_t nextLf = header.find('\n', at);
      std::size_t nextEnd = nextLf == std::string_view::npos ? header.size() : nextLf;
      std::string_view continuation = header.substr(at, nextEnd - at);
      if (!continuation.empty() && continuation.back() == '\r') continuation.remove_suffix(1);
      if (!value.empty() && value.back() == '\r') value.pop_back();
      value += continuation;
      at = nextEnd + 1;
    }
    return std::string(Trim(value));
  }
  return std::nullopt;
}

bool HasMimeFields(std::string_view header) {
  return FindHeaderField(header, "MIME-Version") || FindHeaderField(header, "Content-Type") ||
         FindHeaderField(header, "Content-Transfer-Encoding");
}

std::optional<std::string> FindParameter(std::string_view value, std::string_view name) {
  std::optional<std::string> found;
  ForEachParameter(value, [&](const std::string& key, const std::string& parameter) {
    // The first parameter of that name wins, even when its value is empty.
    if (!found && EqualsNoCase(key, name)) found = parameter;
  });
  return found;
}

ContentType ParseContentType(std::string_view value) {
  ContentType type;
  std::string_view head = Trim(value.substr(0, value.find(';')));
  std::size_t slash = head.find('/');
  // Both sides of the slash must be present; "text", "/plain" and "text/" return the defaults with
  // `declared` still false, and their parameters are not read.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == head.size()) return type;
  type.declared = true;
  type.type = ToLowerAscii(Trim(head.substr(0, slash)));
  type.subtype = ToLowerAscii(Trim(head.substr(slash + 1)));
  ForEachParameter(value, [&](const std::string& key, const std::string& parameter) {
    if (key == "charset" && type.charset.empty()) type.charset = parameter;
    if (key == "boundary" && type.boundary.empty()) type.boundary = parameter;
    if (key == "name" && type.name.empty()) type.name = parameter;
    // The plain and the extended form fill the same field, so whichever comes first with a
    // non-empty value is kept.
    if (key == "name*" && type.name.empty()) type.name = DecodeExtendedValue(parameter);
  });
  return type;
}

ContentDisposition ParseContentDisposition(std::string_view value) {
  ContentDisposition disposition;
  // Only the word before the first semicolon decides this; any other disposition, or an empty
  // value, leaves it false.
  disposition.attachment = EqualsNoCase(Trim(value.substr(0, value.find(';'))), "attachment");
  ForEachParameter(value, [&](const std::string& key, const std::string& parameter) {
    if (key == "filename" && disposition.filename.empty()) disposition.filename = parameter;
    if (key == "filename*" && disposition.filename.empty())
      disposition.filename = DecodeExtendedValue(parameter);
  });
  return disposition;
}

}  // namespace kelpie
