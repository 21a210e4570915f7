/*
 * Turns the text of a FidoNet message into RFC header values and a body. The kludge lines are
 * scanned first, for the character set and the message ids; the constructor then decides once for
 * the whole message whether anything needs converting. Pure ASCII passes through unchanged and
 * without MIME headers; otherwise header text becomes encoded words and the body UTF-8. Body text
 * goes to the string BeginBody returns, and FinishBody must follow, since a converted body reaches
 * the output only there.
 */
#include "fidonet_input/rfc_text_from_fidonet.h"

#include "core/encoded_words.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/text.h"
#include "core/transfer_encoding.h"

namespace kelpie {
namespace {

constexpr std::size_t kLongestLine = 998;
// In bytes; a longer value is cut, not refused.
constexpr std::size_t kKludgeValueCapacity = 127;

// The value of a kludge line "^ANAME: value" or "^ANAME value".
std::optional<std::string_view> KludgeValue(std::string_view line, std::string_view name) {
  // At least one byte must follow the name, so a bare "^ACHRS" is no match.
  if (line.size() <= name.size() + 1 || line[0] != '\x01' ||
      !StartsWithNoCase(line.substr(1), name))
    return std::nullopt;
  std::string_view rest = line.substr(1 + name.size());
  // A colon or blank has to end the name, or "^AREPLYTO x" would pass for REPLY with the value "TO
  // x".
  if (!rest.empty() && rest[0] == ':')
    rest.remove_prefix(1);
  else if (rest.empty() || rest[0] != ' ')
    return std::nullopt;
  while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\n')) rest.remove_suffix(1);
  return rest.substr(0, std::min(rest.size(), kKludgeValueCapacity));
}

// The LF is not counted: 998 bytes before it pass, 999 do not. A last line without LF is measured
// too.
bool LineTooLong(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    if (end - start > kLongestLine) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The first non-empty value wins and later duplicates are ignored; CHRS and CHARSET compete for
// the same slot.
FidoTextKludges ReadFidoTextKludges(std::string_view text) {
  FidoTextKludges kludges;
  std::string chrs;
  std::string codepage;
  // The lines end at CR; the text ends at its NUL.
  text = text.substr(0, text.find('\0'));
  for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line[0] == '\x01') {
      if (auto value = KludgeValue(line, "CHRS")) {
        // Only the first word names the set: "CP866 2" gives "CP866".
        if (chrs.empty()) chrs = std::string(value->substr(0, value->find(' ')));
      } else if (auto value = KludgeValue(line, "CHARSET")) {
        if (chrs.empty()) chrs = std::string(value->substr(0, value->find(' ')));
      } else if (auto value = KludgeValue(line, "CODEPAGE")) {
        if (codepage.empty()) codepage = std::string(value->substr(0, value->find(' ')));
      } else if (auto value = KludgeValue(line, "MSGID")) {
        if (kludges.msgid.empty()) kludges.msgid = std::string(*value);
      } else if (auto value = KludgeValue(line, "REPLY")) {
        if (kludges.reply.empty()) kludges.reply = std::string(*value);
      }
    }
  }
  // IBMPC alone does not tell the code page, so CODEPAGE 866 makes it "CP866". Without a CODEPAGE
  // line, IBMPC itself is looked up.
  if (EqualsNoCase(chrs, "IBMPC") && !codepage.empty()) {
    std::string name = "CP" + codepage;
    kludges.charset = MimeCharsetByName(name);
    if (!kludges.charset) kludges.declaredName = name;
  } else if (!chrs.empty()) {
    kludges.charset = MimeCharsetByName(chrs);
    if (!kludges.charset) kludges.declaredName = chrs;
  }
  return kludges;
}

RfcTextFromFidonet::RfcTextFromFidonet(Gateway& gateway, std::string_view text,
                                       const FidoTextKludges& kludges, const Charset& configured,
                                       std::initializer_list<std::string_view> names)
    : gateway_(gateway), charset_(kludges.charset.value_or(configured)) {
  converted_ = !IsAscii(text);
  for (std::string_view name : names)
    if (!IsAscii(name)) converted_ = true;
  // For pure ASCII the unknown set makes no difference, so nothing is logged.
  if (converted_ && !kludges.declaredName.empty())
    gateway.log(0, "fido: unknown character set %s, read as %s",
                LogText(kludges.declaredName).c_str(), charset_.iconvName.c_str());
}

RfcTextFromFidonet::~RfcTextFromFidonet() = default;

// The text must be among those the constructor checked; otherwise its non-ASCII bytes could go out
// raw.
std::string RfcTextFromFidonet::Header(std::string_view text, std::size_t column,
                                       std::size_t reserve) const {
  if (!converted_) return std::string(text);
  return EncodeHeaderText(ConvertToUtf8(text, charset_).text, column, reserve);
}

std::string RfcTextFromFidonet::FromValue(const std::string& address, std::string_view name) const {
  std::string value;
  AppendFromValue(value, address, name);
  return value;
}

void RfcTextFromFidonet::AppendHeader(std::string& out, std::string_view text,
                                      std::size_t column) const {
  if (!converted_)
    out.append(text);
  else
    out += EncodeHeaderText(ConvertToUtf8(text, charset_).text, column, 0);
}

void RfcTextFromFidonet::AppendFromValue(std::string& out, const std::string& address,
                                         std::string_view name) const {
  if (!converted_ || IsAscii(name)) {
    out.append(address).append(" (").append(name).append(")");
    return;
  }
  // Column 6 is the width of "From: ", which already stands on the line.
  out.append(EncodeHeaderText(ConvertToUtf8(name, charset_).text, 6)).append(" <");
  out.append(address).append(">");
}

// When converting, no blank line is written yet: the MIME headers must still join the header
// block, and MimeBody ends it.
std::string& RfcTextFromFidonet::BeginBody(std::string& out) {
  if (converted_) return bodyText_;
  out.push_back('\n');
  return out;
}

std::string RfcTextFromFidonet::MimeBody(std::string_view bytes) const {
  Converted utf8 = ConvertToUtf8(bytes, charset_);
  if (utf8.replaced > 0)
    gateway_.log(1, "fido: %zu bytes not in %s replaced", utf8.replaced,
                 charset_.iconvName.c_str());
  // Measured after conversion, because UTF-8 can be longer: 600 Cyrillic letters are 600 bytes in
  // CP866 but 1200 here, which calls for quoted-printable.
  bool quoted = LineTooLong(utf8.text);
  std::string mime =
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain; charset=utf-8\n";
  mime += quoted ? "Content-Transfer-Encoding: quoted-printable\n\n"
                 : "Content-Transfer-Encoding: 8bit\n\n";
  mime += quoted ? EncodeQuotedPrintable(utf8.text) : utf8.text;
  return mime;
}

void RfcTextFromFidonet::FinishBody(std::string& out) {
  if (!converted_) return;
  out += MimeBody(bodyText_);
  bodyText_.clear();
}

}  // namespace kelpie
