// A FidoNet message on its way to the Internet: its character set, and
// the UTF-8 MIME form of a message that holds 8-bit bytes.
//
// The set is the one the message declares in its kludges
//
//   ^ACHRS: CP866 2        (FTS-5003; the level is not read)
//   ^ACHARSET: CP866       (the older form)
//   ^ACODEPAGE: 866        (after "^ACHRS: IBMPC", the code page meant)
//
// else the one the configuration gives (NodeCharset, AreaCharset,
// FidoCharset). A message of ASCII only is written as it always was. Any
// other is converted to UTF-8: its names and subject become RFC 2047
// encoded words (core/encoded_words), and its body is written after
//
//   MIME-Version: 1.0
//   Content-Type: text/plain; charset=utf-8
//   Content-Transfer-Encoding: 8bit
//
// or quoted-printable when a line of it would pass 998 bytes. The byte 0x8D
// is a character of the set like any other (in CP866 the letter "Н"), not
// a soft line end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/charset.h"

namespace kelpie {

struct Gateway;

/// What the kludges of a FidoNet text say: its set, its MSGID and REPLY.
struct FidoTextKludges {
  std::optional<Charset> charset;  // declared and known
  std::string declaredName;        // as declared, when it is not known
  std::string msgid;               // text after "MSGID: "
  std::string reply;               // text after "REPLY: "
};
FidoTextKludges ReadFidoTextKludges(std::string_view text);

class RfcTextFromFidonet {
 public:
  /// `text` is the message text, `names` the from-name and subject (and
  /// whatever else goes into the header); `configured` the set the
  /// settings give.
  RfcTextFromFidonet(Gateway& gateway, std::string_view text, const FidoTextKludges& kludges,
                     const Charset& configured, std::initializer_list<std::string_view> names);
  ~RfcTextFromFidonet();

  /// True when the message is written as UTF-8 MIME.
  bool converted() const { return converted_; }
  /// A header text as it goes after `column` bytes of its line (`reserve`
  /// bytes follow it): as it stands for an ASCII message, else in UTF-8
  /// encoded words.
  std::string Header(std::string_view text, std::size_t column, std::size_t reserve = 0) const;
  /// The value of the From: line: "address (name)" as it always was, or
  /// for a name that is not ASCII "encoded-words <address>", the form
  /// mail readers take a display name from.
  std::string FromValue(const std::string& address, std::string_view name) const;
  /// Header and FromValue appended to `out`.
  void AppendHeader(std::string& out, std::string_view text, std::size_t column) const;
  void AppendFromValue(std::string& out, const std::string& address, std::string_view name) const;
  /// Ends the header of the article or mail made in `out` and gives the
  /// string the body goes to: `out` itself (after the empty line) for an
  /// ASCII message, else one of its own.
  std::string& BeginBody(std::string& out);
  /// For a converted message: the MIME fields, the empty line and the body
  /// in UTF-8 are appended to `out`.
  void FinishBody(std::string& out);

 private:
  // The MIME fields, the empty line and the body in UTF-8.
  std::string MimeBody(std::string_view bytes) const;

  Gateway& gateway_;
  Charset charset_;
  bool converted_ = false;
  std::string bodyText_;
};

}  // namespace kelpie
