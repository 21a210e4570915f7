#include "fidonet_input/echomail_to_news.h"

#include <initializer_list>
#include <optional>

#include "core/access_flags.h"
#include "core/address_translation.h"
#include "core/area_map.h"
#include "core/charset_settings.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/fido_address.h"
#include "core/fido_formats.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log_text.h"
#include "core/state_files.h"
#include "core/text.h"
#include "fidonet_input/fido_threads.h"
#include "fidonet_input/message_kludges.h"
#include "fidonet_input/message_text.h"
#include "fidonet_input/rfc_text_from_fidonet.h"
#include "fidonet_input/stored_message.h"

namespace kelpie {
namespace {

// Width of a text that is not to be broken ("Ut:").
constexpr int kUnbrokenWidth = 8192;
// The trailer lines FindOrigin reads: up to CR, LF bytes left out, the
// first 79 bytes kept, the NUL ends the text.
constexpr PieceRule kTrailerLine{'\r',
                                 79,
                                 PieceRule::Bound::kBeforeLineEnd,
                                 PieceRule::LongLine::kRestDropped,
                                 PieceRule::Nul::kEndsText,
                                 false,
                                 true};
// What the line buffer of the head and body lines holds at first: most
// lines fit.
constexpr std::size_t kBodyLineReserve = 256;
constexpr std::size_t kAreaTagCapacity = 39;
constexpr std::size_t kNewsgroupCapacity = 75;
constexpr std::size_t kReplyToCapacity = 79;
// The longest newsgroup name the article header keeps (Newsgroups: names
// of 3 to 46 characters holding a ".").
constexpr std::size_t kLongestNewsgroup = 46;

// What the head of the text (kludges and control lines) says.
struct EchoHead {
  std::string areaTag;
  std::string messageId;
  std::string replyTo;
  int width = 80;
  bool gatewayHeaders = true;
};

// Reads one head line; false when it is an ordinary line (the first body
// line).
bool ReadEchoControlLine(Gateway& gateway, const std::string& line, FidoAddress& sender,
                         FidoAddress& origin, EchoHead& head) {
  if (!line.empty() && line[0] == '\x01') {
    ReadHeadKludge(gateway, line, sender, origin, head.messageId);
  } else if (StartsWithNoCase(line, "AREA:")) {
    head.areaTag = CutToCapacity(std::string_view(line).substr(5), kAreaTagCapacity);
  } else if (StartsWithNoCase(line, "Cp:")) {
    // A code page line: read and not used.
  } else if (StartsWithNoCase(line, "Rt:")) {
    head.replyTo += line.substr(4 < line.size() ? 4 : line.size());
    BlankControlBytes(head.replyTo);
    CutInPlace(head.replyTo, kReplyToCapacity);
  } else if (StartsWithNoCase(line, "Ut:")) {
    head.width = kUnbrokenWidth;
  } else if (StartsWithNoCase(line, "Xx:")) {
    head.gatewayHeaders = false;
  } else {
    return false;
  }
  return true;
}

bool IsTearLine(std::string_view line) {
  return line.starts_with("---") && (line.size() == 3 || line[3] != '-');
}

bool IsTrailerLine(std::string_view line) {
  return IsTearLine(line) || line.starts_with("SEEN-BY:");
}

// A name news can carry: what the Newsgroups: rules of an article header
// keep (3 to 46 characters with a "."), with nothing that would split it
// into more names or header lines.
bool IsPostableNewsgroup(std::string_view name) {
  if (name.size() < 3 || name.size() > kLongestNewsgroup) return false;
  if (name.find('.') == std::string_view::npos) return false;
  if (name.find_first_of(", ") != std::string_view::npos) return false;
  return !HasControlBytes(name);
}

// The Message-ID of an echomail without MSGID.
std::string FallbackMessageId(const StoredMessageHeader& header) {
  std::string key = header.subject + "\n" + header.DateTime + "\n" + header.fromUserName + "\n";
  return Format("%x", static_cast<unsigned>(Crc32String(key)));
}

}  // namespace

std::string OwnEchomailSign(const Gateway& gateway, std::string_view text) {
  const Settings& settings = gateway.settings;
  text = text.substr(0, text.find('\0'));
  auto fake = [&] { return FormatFidoAddress(settings.FakeNode); };
  bool afterTear = false;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    if (line.empty() || (line.front() != '\x01' && line.front() != ' ')) {
      // No sign begins with another byte.
    } else if (StartsWithNoCase(line, "\x01PATH:")) {
      // net/node words, a lone node keeping the net before it.
      std::string_view rest = line.substr(6);
      std::int32_t net = -1;
      for (std::size_t at = SkipSpaces(rest); at < rest.size(); at = SkipSpaces(rest, at)) {
        std::size_t blank = rest.find(' ', at);
        std::string_view word =
            rest.substr(at, blank == std::string_view::npos ? blank : blank - at);
        at = blank == std::string_view::npos ? rest.size() : blank;
        std::size_t slash = word.find('/');
        if (slash != std::string_view::npos) {
          net = static_cast<std::int32_t>(ParseDecimal(word.substr(0, slash)));
          word.remove_prefix(slash + 1);
        }
        if (net == settings.FakeNode.net && !word.empty() &&
            ParseDecimal(word) == settings.FakeNode.node)
          return "its PATH holds " + fake();
      }
    } else if (StartsWithNoCase(line, "\x01MSGID:")) {
      FidoAddress address;
      if (ParseFidoAddress(line.substr(7), address) && address == settings.FakeNode)
        return "its MSGID is " + fake();
    } else if (afterTear && StartsWithNoCase(line, " * Origin:")) {
      if (settings.Origin.size() > 11 && line == settings.Origin) return "its origin line is ours";
      std::size_t open = line.rfind('(');
      FidoAddress address;
      if (open != std::string_view::npos && ParseFidoAddress(line.substr(open + 1), address) &&
          address == settings.FakeNode)
        return "its origin line names " + fake();
    }
    afterTear = IsTearLine(line);
  }
  return std::string();
}

namespace {

// The bytes of the next line of a text in memory, up to its CR, when they
// can be neither a tear line nor an origin line: they begin with none of
// "-", " " and a line feed (which would be dropped), and no NUL ends the
// text before the CR. Zero when the line must be read.
std::size_t PlainLineBytes(const LineReader& text) {
  if (!text.InMemory()) return 0;
  std::string_view rest = text.Unread();
  if (rest.empty() || rest[0] == '-' || rest[0] == ' ' || rest[0] == '\n') return 0;
  std::size_t cr = rest.find('\r');
  if (cr == std::string_view::npos || rest.substr(0, cr).find('\0') != std::string_view::npos)
    return 0;
  return cr + 1;
}

}  // namespace

bool FindOrigin(LineReader& text, std::string& origin, std::string& tear) {
  origin.clear();
  tear.clear();
  bool afterTear = false;
  std::string line;
  line.reserve(kTrailerLine.bound + 1);
  for (;;) {
    // A line that is neither is passed over whole.
    if (std::size_t plain = PlainLineBytes(text); plain > 0) {
      text.Pass(plain);
      afterTear = false;
      continue;
    }
    // The text's last line counts even when the NUL or the end of the
    // input, not a CR, ends it.
    PieceEnd end = text.Read(kTrailerLine, line);
    bool ended = end == PieceEnd::kTextEnd || end == PieceEnd::kEndOfInput;
    if (ended && line.empty()) return false;
    if (afterTear && StartsWithNoCase(line, " * Origin:")) {
      origin = line.substr(10);
      std::size_t paren = origin.rfind('(');
      if (paren != std::string::npos) origin.resize(paren);
      return true;
    }
    if (IsTearLine(line)) {
      afterTear = true;
      tear = line.substr(3);
    } else {
      afterTear = false;
    }
    if (ended) return false;
  }
}

namespace {

// The newsgroup of the echo area; an area with no newsgroup that news can
// take sends the article back to the sender (BounceReason::kNoArea).
std::string NewsgroupOfArea(Gateway& gateway, const std::string& areaTag,
                            EchomailConversion& result) {
  std::string newsgroup;
  if (std::optional<std::string> found = FindNewsgroupByArea(gateway.areaMap, areaTag)) {
    newsgroup = *found;
    if (!IsPostableNewsgroup(newsgroup)) {
      gateway.log(0,
                  "fido: newsgroup %s of area %s is no name news can carry, returned to the sender",
                  LogText(newsgroup).c_str(), LogText(areaTag).c_str());
      result.bounceCode = BounceReason::kNoArea;
    }
  } else {
    newsgroup = ToLowerAscii(areaTag);
    result.bounceCode = BounceReason::kNoArea;
  }
  CutInPlace(newsgroup, kNewsgroupCapacity);
  BlankControlBytes(newsgroup);
  return newsgroup;
}

// What the head of the article made of an echomail says.
struct ArticleHead {
  RfcAddressParts& from;
  StoredMessageHeader& header;
  EchoHead& head;
  const std::string& newsgroup;
  const std::string& date;
  std::string& tear;
  std::string& origin;
  const std::string& references;
};

// Appends the texts one after the other, each up to a NUL it may hold (as
// printf's "%s" writes it).
void PutText(std::string& out, std::initializer_list<std::string_view> texts) {
  for (std::string_view text : texts) out.append(CutAtNul(text));
}

// Writes the header of the article; returns its Message-ID.
std::string WriteArticleHead(const Gateway& gateway, std::string& out, RfcTextFromFidonet& rfcText,
                             const ArticleHead& article) {
  const Settings& settings = gateway.settings;
  const std::string& nodeName = settings.Nodename;
  if (article.from.host.empty() || article.from.host == settings.Nodename)
    PutText(out, {"Path: ", nodeName, "!", article.from.localPart, "\n"});
  else
    PutText(out, {"Path: ", nodeName, "!", article.from.host, "!", article.from.localPart, "\n"});
  StripHighBit(settings, article.from.rfcAddress);
  StripHighBit(settings, article.header.fromUserName);
  PutText(out, {"From: ", rfcText.FromValue(article.from.rfcAddress, article.header.fromUserName),
                "\n"});
  PutText(out, {"Newsgroups: ", article.newsgroup, "\n"});
  PutText(out,
          {"Subject: ", rfcText.Header(StripHighBit(settings, article.header.subject), 9), "\n"});
  std::string messageId = MessageIdText(article.head.messageId) + "@" + article.from.mailDomain;
  PutText(out, {"Message-ID: <", messageId, ">\n"});
  PutText(out, {"Date: ", article.date, "\n"});
  PutText(out, {"Sender: news@", article.from.mailDomain, "\n"});
  if (!article.head.replyTo.empty())
    PutText(out, {"Reply-To: ", StripHighBit(settings, article.head.replyTo), "\n"});
  else
    PutText(out, {"Reply-To: ", article.from.rfcAddress, "\n"});
  if (article.head.gatewayHeaders && !article.tear.empty())
    PutText(out,
            {"X-Newsreader: ", rfcText.Header(StripHighBit(settings, article.tear), 14), "\n"});
  if (article.head.gatewayHeaders)
    PutText(out, {"X-Mailer: ", settings.MailerName, " (Fidonet Gateway)\n"});
  if (settings.UseOrigin && !article.origin.empty())
    PutText(out,
            {"Organization: ", rfcText.Header(StripHighBit(settings, article.origin), 14), "\n"});
  else
    PutText(out, {"Organization: ", settings.Organization, "\n"});
  AppendThreadHeaders(out, article.references);
  return messageId;
}

// The origin and tear line texts of the trailer, control bytes blanked.
void ReadTrailer(std::string_view text, std::string& origin, std::string& tear) {
  LineReader trailer(text);
  (void)FindOrigin(trailer, origin, tear);
  BlankControlBytes(origin);
  BlankControlBytes(tear);
}

// What the head of an echomail's text sets.
struct EchoHeadFields {
  FidoAddress& sender;
  FidoAddress& cameFrom;
  EchoHead& head;
  std::size_t textSize;  // of the text the reader reads
};

// Reads the head of the text into `fields`; `line` gets the first body
// line, `firstLineStart` where it begins. True when the text ended with the
// head.
bool ReadEchoHead(Gateway& gateway, LineReader& text, const EchoHeadFields& fields,
                  std::string& line, std::size_t& firstLineStart) {
  const std::size_t size = fields.textSize;
  bool textEnded = false;
  while (text.offset() < size) {
    firstLineStart = text.offset();
    textEnded = !ReadTextLine(text, line, kTextLineCapacity, '\r');
    if (!ReadEchoControlLine(gateway, line, fields.sender, fields.cameFrom, fields.head)) break;
    if (textEnded) {
      line.clear();
      break;
    }
  }
  return textEnded || text.offset() >= size;
}

// Who posted an echomail and where, for the log line of a refusal.
struct Poster {
  const std::string& fromUserName;
  const std::string& newsgroup;
  const FidoAddress& sender;
  const FidoAddress& cameFrom;
};

// A poster whose access flags lack A: logged, and the article goes back to
// `returnAddress` (BounceReason::kPosterRefused).
void RefusePoster(Gateway& gateway, const Poster& poster, const std::string& returnAddress,
                  EchomailConversion& result) {
  std::string senderText = FormatFidoAddress(poster.sender);
  if (!(poster.cameFrom == poster.sender))
    gateway.log(0, "fido: ACCESS ERROR: %s %s (MSGID %s) - %s",
                LogText(poster.fromUserName).c_str(), FormatFidoAddress(poster.cameFrom).c_str(),
                senderText.c_str(), LogText(poster.newsgroup).c_str());
  else
    gateway.log(0, "fido: ACCESS ERROR: %s %s - %s", LogText(poster.fromUserName).c_str(),
                senderText.c_str(), LogText(poster.newsgroup).c_str());
  result.destination = returnAddress;
  result.bounceCode = BounceReason::kPosterRefused;
}

}  // namespace

EchomailConversion ConvertEchomail(Gateway& gateway, std::string_view stored,
                                   const std::string& name) {
  std::optional<StoredMessageHeader> header = DecodeStoredMessageHeader(stored);
  if (!header) {
    gateway.log(0, "fido: short header in %s", name.c_str());
    return EchomailConversion();
  }
  return ConvertEchomail(gateway, *header, stored.substr(kStoredHeaderSize));
}

EchomailConversion ConvertEchomail(Gateway& gateway, StoredMessageHeader header,
                                   std::string_view textBytes) {
  EchomailConversion result;
  const Settings& settings = gateway.settings;
  EchoHead head;
  head.width = settings.Linebreak;
  ++gateway.stats.echomailGated;
  BlankControlBytes(header.fromUserName);
  BlankControlBytes(header.subject);
  std::string date = FidoDateToRfc(gateway.clock, header.DateTime);
  FidoAddress sender{settings.ToNode.zone, header.origNet, header.origNode, 0};
  FidoAddress cameFromAddress = sender;

  // The head: kludges and control lines up to the first ordinary line,
  // which stays in `line` as the first body line.
  LineReader text(textBytes);
  std::string line;
  line.reserve(kBodyLineReserve);
  std::size_t firstLineStart = 0;
  bool textEnded = ReadEchoHead(gateway, text, {sender, cameFromAddress, head, textBytes.size()},
                                line, firstLineStart);

  // The trailer is looked for from the first body line on, so an echomail
  // whose body is no more than its trailer still has its tear and origin.
  std::string origin;
  std::string tear;
  ReadTrailer(textBytes.substr(firstLineStart), origin, tear);
  // An echomail whose first ordinary line already begins the trailer has
  // an empty body.
  if (IsTrailerLine(line)) {
    line.clear();
    textEnded = true;
  }

  std::string newsgroup = NewsgroupOfArea(gateway, head.areaTag, result);

  if (head.messageId.empty()) head.messageId = FallbackMessageId(header);
  RfcAddressParts from;
  AccessFlags flags = FidoToRfcAddress(gateway, header.fromUserName, sender, from);
  result.destination = from.rfcAddress;
  // The address the message came from must pass too when the MSGID claims
  // another one; a refusal goes back by the address it came from.
  RfcAddressParts cameFrom;
  AccessFlags originFlags = flags;
  if (!(cameFromAddress == sender))
    originFlags = FidoToRfcAddress(gateway, header.fromUserName, cameFromAddress, cameFrom);
  else
    cameFrom.rfcAddress = from.rfcAddress;

  // The line made whole first, and logged as it is.
  gateway.log.Line(0, "fido: " + LogText(header.fromUserName) + " (" + FormatFidoAddress(sender) +
                          ") posted to " + LogText(newsgroup));
  std::string& article = result.article;
  article.reserve(textBytes.size() + 1024);
  // Character set and thread of the message (ASCII messages stay as they were).
  FidoTextKludges kludges = ReadFidoTextKludges(textBytes);
  RfcTextFromFidonet rfcText(gateway, textBytes, kludges,
                             AreaCharsetOf(gateway, newsgroup, head.areaTag),
                             {header.fromUserName, header.subject});
  std::string references = ReferencesOfReply(gateway, kludges.reply);

  const std::string messageId = WriteArticleHead(
      gateway, article, rfcText, {from, header, head, newsgroup, date, tear, origin, references});
  std::string& body = rfcText.BeginBody(article);

  AppendWrapped(body, line, head.width);
  if (!textEnded) {
    while (ReadBodyLine(text, false, line)) AppendWrapped(body, line, head.width);
  }
  rfcText.FinishBody(article);
  RecordMailStat(gateway, from.host, from.localPart,
                 static_cast<std::int32_t>(result.article.size()), 0);
  RememberGatedFromFidonet(gateway, kludges.msgid, messageId, references);

  if (!HasFlagLetter('A', flags) || !HasFlagLetter('A', originFlags))
    RefusePoster(gateway, {header.fromUserName, newsgroup, sender, cameFromAddress},
                 cameFrom.rfcAddress, result);
  result.written = true;
  return result;
}

}  // namespace kelpie
