// Header fields of a MIME entity (RFC 2045, RFC 2183, RFC 2231): finding a
// field in a header block and reading the parameters of Content-Type and
// Content-Disposition.
//
//   Content-Type: multipart/mixed; boundary="=_b1"
//   Content-Type: text/plain; charset=koi8-r; format=flowed
//   Content-Disposition: attachment; filename="report.pdf"
//   Content-Disposition: attachment; filename*=UTF-8''K%C3%B6ln.txt
//
// A header block is the bytes before the empty line that ends it, lines
// ended by LF (a CR before it is taken away). Nothing here trusts the
// bytes: a field name is compared without regard to case, a value is
// unfolded, a parameter value is at most kParameterCapacity bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelpie {

inline constexpr std::size_t kParameterCapacity = 998;

/// The value of the first field of that name, unfolded (continuation
/// lines joined, their line ends removed), blanks at both ends trimmed.
std::optional<std::string> FindHeaderField(std::string_view header, std::string_view name);
/// True when the header holds any of MIME-Version, Content-Type or
/// Content-Transfer-Encoding.
bool HasMimeFields(std::string_view header);

struct ContentType {
  std::string type = "text";      // lower case
  std::string subtype = "plain";  // lower case
  std::string charset;            // as written
  std::string boundary;
  std::string name;       // the name parameter (RFC 2231 forms decoded to UTF-8 bytes)
  bool declared = false;  // a Content-Type field was there and read
  bool IsType(std::string_view t, std::string_view s) const { return type == t && subtype == s; }
};

/// Reads a Content-Type value; a value that names no type/subtype gives
/// the default text/plain.
ContentType ParseContentType(std::string_view value);
/// The filename parameter of a Content-Disposition value, and whether it
/// says "attachment".
struct ContentDisposition {
  bool attachment = false;
  std::string filename;
};
ContentDisposition ParseContentDisposition(std::string_view value);
/// The value of one parameter ("charset") of a header value, if present.
std::optional<std::string> FindParameter(std::string_view value, std::string_view name);

}  // namespace kelpie
