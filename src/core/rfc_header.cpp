// Parsing the RFC 822 header of a mail file or a news article.
//
// Both parsers know a short keyword table and ignore every other line.
// A keyword matches case-blind over its whole length, colon included, at
// the start of a line; continuation lines (starting with a blank or a tab)
// never match, so a folded header contributes only its first line. A
// header that occurs more than once is read each time: the last one wins.
//
// Two value rules:
//   plain       the byte right after the colon is skipped whatever it is,
//               then blanks (not tabs); the value is the rest of the line
//   identifier  the byte right after the colon is skipped, then one "<" if
//               it stands there; the first 79 bytes are kept and cut at
//               their first ">"
//
// The header records hold texts that the packet writers later put into
// NUL-terminated fields, so every value also ends at a NUL byte.
#include "core/rfc_header.h"

#include <climits>
#include <cstdio>
#include <span>

#include "core/dates.h"
#include "core/line_reader.h"
#include "core/text.h"

namespace kelpie {
namespace {

constexpr std::size_t kFieldCapacity = 79;
constexpr std::size_t kAddressCapacity = 63;
constexpr std::size_t kNameCapacity = 35;
constexpr std::size_t kNewsgroupCapacity = 46;
constexpr std::size_t kNewsgroupSlots = 16;
// A news header line is examined on at most this many bytes.
constexpr std::size_t kNewsLineCapacity = 2047;

// The value of a line whose keyword, colon included, is `keywordLength`
// bytes long.
std::string_view PlainValue(std::string_view line, std::size_t keywordLength) {
  std::size_t start = keywordLength + 1;  // past the byte after the colon
  if (start >= line.size()) return {};
  start = SkipSpaces(line, start);
  return CutAtNul(line.substr(start));
}

std::string IdentifierValue(std::string_view line, std::size_t keywordLength) {
  std::size_t start = keywordLength + 1;
  if (start >= line.size()) return {};
  if (line[start] == '<') ++start;
  std::string value = CutToCapacity(CutAtNul(line.substr(start)), kFieldCapacity);
  std::size_t close = value.find('>');
  if (close != std::string::npos) value.resize(close);
  return value;
}

// The whole identifier as written: the value without the blanks around it
// and without one "<" in front and one ">" at its end, nothing cut.
std::string WholeIdentifier(std::string_view line, std::size_t keywordLength) {
  std::string_view value = PlainValue(line, keywordLength);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!value.empty() && value.front() == '<') value.remove_prefix(1);
  if (!value.empty() && value.back() == '>') value.remove_suffix(1);
  return std::string(value);
}

void StorePlain(std::string& field, std::string_view line, std::size_t keywordLength) {
  field = CutToCapacity(PlainValue(line, keywordLength), kFieldCapacity);
}

// The newsgroup names of a Newsgroups: value: split at commas, blanks kept;
// a piece counts when it has 3 to 46 bytes and a dot. After the fifteenth
// name only one more piece is looked at.
void SplitNewsgroups(std::string_view value, std::array<std::string, 16>& slots) {
  for (std::string& slot : slots) slot.clear();
  std::size_t stored = 0;
  std::size_t pos = 0;
  while (stored < kNewsgroupSlots) {
    std::size_t comma = value.find(',', pos);
    std::string_view piece =
        value.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    bool lastLook = stored == kNewsgroupSlots - 1;
    if (piece.size() >= 3 && piece.size() <= kNewsgroupCapacity &&
        piece.find('.') != std::string_view::npos)
      slots[stored++] = std::string(piece);
    if (lastLook || comma == std::string_view::npos) break;
    pos = comma + 1;
  }
}

enum class MailField {
  kDate,
  kFrom,
  kReplyTo,
  kSubject,
  kTo,
  kMessageId,
  kXMailer,
  kReceived,
  kReturnPath
};

struct MailKeyword {
  std::string_view keyword;
  MailField field;
};

constexpr MailKeyword kMailKeywords[] = {
    {"Date:", MailField::kDate},
    {"From:", MailField::kFrom},
    {"Reply-To:", MailField::kReplyTo},
    {"Subject:", MailField::kSubject},
    {"To:", MailField::kTo},
    {"Message-Id:", MailField::kMessageId},
    {"X-Mailer:", MailField::kXMailer},
    {"Received:", MailField::kReceived},
    {"Return-Path:", MailField::kReturnPath},
};

enum class NewsField {
  kDate,
  kFrom,
  kReplyTo,
  kSubject,
  kMessageId,
  kReferences,
  kPath,
  kNewsgroups,
  kOrganization,
  kXNewsreader,
  kXMailer
};

struct NewsKeyword {
  std::string_view keyword;
  NewsField field;
};

// No keyword begins another, so a line matches one at most, whatever the
// order. The ones routing reads come first.
constexpr NewsKeyword kNewsKeywords[] = {
    {"Date:", NewsField::kDate},
    {"Message-Id:", NewsField::kMessageId},
    {"Path:", NewsField::kPath},
    {"Newsgroups:", NewsField::kNewsgroups},
    {"From:", NewsField::kFrom},
    {"Reply-To:", NewsField::kReplyTo},
    {"Subject:", NewsField::kSubject},
    {"References:", NewsField::kReferences},
    {"Organization:", NewsField::kOrganization},
    {"X-Newsreader:", NewsField::kXNewsreader},
    {"X-Mailer:", NewsField::kXMailer},
};
// The keywords ParseNewsRoutingHeader reads: the first four.
constexpr std::span<const NewsKeyword> kRoutingKeywords(kNewsKeywords, 4);

// Which lines of a news header are read.
enum class NewsFields { kAll, kRouting };

void ReadMailLine(const Clock& clock, std::string_view line, MailHeader& header) {
  for (const MailKeyword& k : kMailKeywords) {
    if (!StartsWithNoCase(line, k.keyword)) continue;
    std::size_t length = k.keyword.size();
    switch (k.field) {
      case MailField::kDate:
        header.date = ParseRfcDate(clock, PlainValue(line, length));
        break;
      case MailField::kFrom:
        StorePlain(header.from, line, length);
        break;
      case MailField::kReplyTo:
        StorePlain(header.replyTo, line, length);
        break;
      case MailField::kSubject:
        StorePlain(header.subject, line, length);
        break;
      case MailField::kTo:
        StorePlain(header.to, line, length);
        break;
      case MailField::kMessageId:
        header.messageId = IdentifierValue(line, length);
        break;
      case MailField::kXMailer:
        StorePlain(header.xMailer, line, length);
        break;
      case MailField::kReceived:
        ++header.receivedLines;
        break;
      case MailField::kReturnPath:
        header.hasReturnPath = true;
        ExtractAddress(PlainValue(line, length), header.returnPath);
        break;
    }
    return;
  }
}

void ReadNewsLine(const Clock& clock, std::string_view line, NewsFields fields,
                  NewsHeader& header) {
  if (line.empty()) return;
  const char first = ToLowerAscii(line[0]);
  for (const NewsKeyword& k :
       fields == NewsFields::kRouting ? kRoutingKeywords : std::span(kNewsKeywords)) {
    // The first letter tells most keywords apart at once.
    if (ToLowerAscii(k.keyword[0]) != first || !StartsWithNoCase(line, k.keyword)) continue;
    std::size_t length = k.keyword.size();
    switch (k.field) {
      case NewsField::kDate:
        header.date = ParseRfcDate(clock, PlainValue(line, length));
        break;
      case NewsField::kFrom:
        StorePlain(header.from, line, length);
        break;
      case NewsField::kReplyTo:
        StorePlain(header.replyTo, line, length);
        break;
      case NewsField::kSubject:
        StorePlain(header.subject, line, length);
        break;
      case NewsField::kMessageId:
        header.messageId = IdentifierValue(line, length);
        header.messageIdKey = WholeIdentifier(line, length);
        break;
      case NewsField::kReferences:
        header.references = IdentifierValue(line, length);
        break;
      case NewsField::kPath:
        // The first Path: line is the article's path, kept whole.
        if (header.pathLines++ == 0) header.path = std::string(PlainValue(line, length));
        break;
      case NewsField::kNewsgroups:
        SplitNewsgroups(PlainValue(line, length), header.newsgroups);
        break;
      case NewsField::kOrganization:
        StorePlain(header.organization, line, length);
        break;
      case NewsField::kXNewsreader:
        StorePlain(header.xNewsreader, line, length);
        break;
      case NewsField::kXMailer:
        StorePlain(header.xMailer, line, length);
        break;
    }
    return;
  }
}

void DeriveSenderFields(std::string_view from, std::string& fromName, std::string& fromAddress,
                        std::string& replyTo) {
  ExtractPersonalName(from, fromName);
  ExtractAddress(from, fromAddress);
  ExtractAddress(replyTo, replyTo);
}

}  // namespace

std::size_t ParseMailHeader(const Clock& clock, std::string_view mail, MailHeader& header) {
  header = MailHeader{};
  header.date = clock.Now();  // a header without a Date: line is dated now
  LineReader reader(mail);
  std::string piece;
  while (reader.ReadPiece(piece_rules::kMailLine, piece)) {
    CutAtLineEnd(piece);
    if (piece.empty()) break;
    ReadMailLine(clock, piece, header);
  }
  DeriveSenderFields(header.from, header.fromName, header.fromAddress, header.replyTo);
  // Nothing after the header: the whole file is the body.
  return reader.offset() >= mail.size() ? 0 : reader.offset();
}

std::int32_t MailSize(std::string_view mail) {
  return mail.size() > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX
                                                           : static_cast<std::int32_t>(mail.size());
}

namespace {

std::size_t ReadNewsHeader(const Clock& clock, std::string_view article, NewsFields fields,
                           NewsHeader& header) {
  header = NewsHeader{};
  header.date = clock.Now();
  std::size_t pos = 0;
  std::size_t headerLength = 0;
  for (;;) {
    std::size_t lineFeed = article.find('\n', pos);
    if (lineFeed == std::string_view::npos) break;
    std::string_view line = article.substr(pos, lineFeed - pos);
    pos = lineFeed + 1;
    headerLength = pos;
    // A CR before the line feed is part of a CR LF line end: a line holding
    // only a CR ends the header, and no value keeps the CR.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    ReadNewsLine(clock, line.substr(0, kNewsLineCapacity), fields, header);
  }
  if (fields == NewsFields::kAll)
    DeriveSenderFields(header.from, header.fromName, header.fromAddress, header.replyTo);
  return headerLength;
}

}  // namespace

std::size_t ParseNewsHeader(const Clock& clock, std::string_view article, NewsHeader& header) {
  return ReadNewsHeader(clock, article, NewsFields::kAll, header);
}

std::size_t ParseNewsRoutingHeader(const Clock& clock, std::string_view article,
                                   NewsHeader& header) {
  return ReadNewsHeader(clock, article, NewsFields::kRouting, header);
}

void ExtractAddress(std::string_view text, std::string& out) {
  std::string value = CutToCapacity(CutAtNul(text), kFieldCapacity);
  std::size_t open = value.find('<');
  if (open != std::string::npos) {
    value.erase(0, open + 1);
    std::size_t close = value.find('>');
    if (close != std::string::npos) value.resize(close);
  } else {
    std::size_t paren = value.find('(');
    // Nothing stands before a leading "(": the address is empty.
    if (paren != std::string::npos) value.resize(paren == 0 ? 0 : paren - 1);
  }
  CutInPlace(value, kAddressCapacity);
  out = std::move(value);
}

void ExtractPersonalName(std::string_view text, std::string& out) {
  std::string value = CutToCapacity(CutAtNul(text), kFieldCapacity);
  std::size_t paren = value.find('(');
  std::size_t angle = value.find('<');
  std::size_t at = value.find('@');
  if (paren != std::string::npos) {
    value.erase(0, paren + 1);
    std::size_t close = value.find(')');
    if (close != std::string::npos) value.resize(close);
  } else if (angle != std::string::npos) {
    // Nothing stands before a leading "<": the name is empty.
    value.resize(angle == 0 ? 0 : angle - 1);
  } else if (at != std::string::npos) {
    value.resize(at);
  }
  if (!value.empty() && value.front() == '"') {
    value.erase(0, 1);
    std::size_t quote = value.find('"');
    if (quote != std::string::npos)
      value.resize(quote);
    else if (!value.empty())
      value.pop_back();
  }
  CutInPlace(value, kNameCapacity);
  out = std::move(value);
}

}  // namespace kelpie
