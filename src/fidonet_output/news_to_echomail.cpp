#include "fidonet_output/news_to_echomail.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/area_map.h"
#include "core/charset_settings.h"
#include "core/control_lines.h"
#include "core/crc32.h"
#include "core/fido_formats.h"
#include "core/gateway.h"
#include "core/rfc_header.h"
#include "core/text.h"
#include "fidonet_output/packet_writer.h"
#include "fidonet_output/rfc_text_for_fidonet.h"
#include "fidonet_output/rfc_threads.h"

namespace kelpie {
namespace {

constexpr char kCr = '\r';
constexpr std::int32_t kLastSplitSerial = 99999;

// A header value as text of one FidoNet line: a CR that ended the header
// line goes, and a CR or LF inside it becomes a blank, so no value starts a
// line of its own.
std::string LineText(std::string_view value) {
  if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
  std::string text(value);
  for (char& ch : text)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return text;
}

std::string AddressText(const FidoAddress& address) {
  return Format("%d:%d/%d.%d", address.zone, address.net, address.node, address.point);
}

// One line of the article body: [begin, end) of the text, end at its LF
// (or at the end of the text for a last line without one).
struct BodyLine {
  std::size_t begin;
  std::size_t end;
};

std::vector<BodyLine> BodyLines(std::string_view text, std::size_t bodyStart) {
  std::vector<BodyLine> lines;
  std::size_t at = bodyStart;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    lines.push_back({at, end});
    at = end + 1;
  }
  return lines;
}

// The index of the body line that begins each part. A part begins at the
// first line whose LF lies beyond the next split offset, and the offset
// then grows by the limit; a line longer than the limit begins one part.
std::vector<std::size_t> PartStarts(const std::vector<BodyLine>& lines, std::int64_t limit) {
  std::vector<std::size_t> starts;
  std::int64_t nextSplit = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (nextSplit < static_cast<std::int64_t>(lines[i].end)) {
      starts.push_back(i);
      nextSplit = limit > 0 ? nextSplit + limit : INT64_MAX;
      // Lines at or below the offset stay in the part begun.
    }
  }
  if (starts.empty()) starts.push_back(0);  // no body line: one message with an empty body
  return starts;
}

// The echomail writer's state for a run: the serial of the last split
// article (SPLIT lines).
struct EchomailWriterState {
  std::int32_t splitSerial = 0;
};

struct Conversion {
  const Gateway& gateway;
  const AreaMapEntry& area;
  std::string_view newsgroup;
  const NewsHeader& header;
  std::uint32_t messageSerial = 0;
  std::uint32_t replySerial = 0;
  int parts = 0;  // 0: not split
  std::int32_t splitSerial = 0;
  std::string splitDate;
  std::string chrsKludge;   // CHRS of a converted text, every part
  std::string parentMsgid;  // the parent's MSGID when the thread map knows it

  std::string ClosingLines() const {
    const Settings& s = gateway.settings;
    std::string text = s.TearLine + kCr;
    text += s.Origin + kCr;
    text += Format("SEEN-BY: %d/%d\r", s.FakeNode.net, s.FakeNode.node);
    text += Format("\x01PATH: %d/%d\r", s.FakeNode.net, s.FakeNode.node);
    return text;
  }

  // The lines at the start of part `part` (0 for an unsplit article), up to
  // and with the empty line before the body.
  std::string OpeningLines(int part) const {
    const Settings& s = gateway.settings;
    std::string fake = AddressText(s.FakeNode);
    std::string text = "AREA:" + area.areaTag + kCr;
    if (part <= 1) text += Format("\x01MSGID: %s %08x\r", fake.c_str(), messageSerial);
    if (!parentMsgid.empty())
      text += "\x01REPLY: " + parentMsgid + kCr;
    else if (replySerial != 0)
      text += Format("\x01REPLY: %s %08x\r", fake.c_str(), replySerial);
    std::string replyAddress =
        LineText(header.replyTo.empty() ? header.fromAddress : header.replyTo);
    text += "\x01REPLYADDR " + replyAddress + kCr;
    text += "\x01REPLYTO " + fake + " " + s.ScanName + kCr;
    text += chrsKludge;
    if (parts > 0)
      text += Format("\x01SPLIT: %s @%d/%d     %05d %02d/%02d +++++++++++\r", splitDate.c_str(),
                     s.FakeNode.net, s.FakeNode.node, splitSerial, part, parts);
    if (part <= 1) {
      text += "\x01RFC.Message-ID: " + LineText(header.messageId) + kCr;
      if (!header.xMailer.empty()) text += "\x01RFC.X-Mailer: " + LineText(header.xMailer) + kCr;
      for (const std::string& group : header.newsgroups) {
        if (group.empty()) break;
        if (group != newsgroup) text += "Grp: " + LineText(group) + kCr;
      }
      text += kCr;
      text += "From: " + LineText(header.from) + kCr;
    }
    text += kCr;
    return text;
  }

  PackedMessage Message(int part) const {
    const Settings& s = gateway.settings;
    PackedMessage message;
    message.header.messageType = 2;
    message.header.originNode = static_cast<std::uint16_t>(s.FakeNode.node);
    message.header.originNet = static_cast<std::uint16_t>(s.FakeNode.net);
    message.header.destinationNode = static_cast<std::uint16_t>(s.ToNode.node);
    message.header.destinationNet = static_cast<std::uint16_t>(s.ToNode.net);
    message.header.date = FormatPackedMessageDate(header.date);
    message.toUser = "All";
    message.fromUser = LineText(header.fromName);
    std::string subject = LineText(header.subject);
    message.subject = part >= 2 ? Format("#%d %s", part, subject.c_str()) : subject;
    return message;
  }
};

// The article without its NUL bytes: they would end the message text early
// in the packet. An article without NUL is taken as it is.
std::string WithoutNul(std::string_view article) {
  if (std::memchr(article.data(), '\0', article.size()) == nullptr) return std::string(article);
  std::string text;
  text.reserve(article.size());
  for (char ch : article)
    if (ch != '\0') text.push_back(ch);
  return text;
}

}  // namespace

Outcome ConvertArticleToEchomail(Gateway& gateway, std::string_view article,
                                 std::string_view newsgroup) {
  const AreaMapEntry* found = FindAreaByNewsgroup(gateway.areaMap, newsgroup);
  if (found == nullptr || found->flag == '-') return Outcome::kDone;
  const AreaMapEntry area = *found;
  ++gateway.stats.newsGated;

  std::string text = WithoutNul(article);
  NewsHeader header;
  std::size_t bodyStart = ParseNewsHeader(gateway.clock, text, header);
  // MIME, encoded words and character sets; a plain ASCII article stays as
  // it is.
  FidonetText fidonetText = PrepareFidonetText(
      gateway, {text, bodyStart, header.messageId}, AreaCharsetOf(gateway, newsgroup, area.areaTag),
      {header.fromName, header.subject, header.from, nullptr});
  if (fidonetText.rewritten) text = std::move(fidonetText.message);
  // No line of the body reaches FidoNet as a control line.
  if (bodyStart < text.size())
    NeutraliseControlLines(text.data() + bodyStart, text.size() - bodyStart);

  std::vector<BodyLine> lines = BodyLines(text, bodyStart);
  std::vector<std::size_t> starts = PartStarts(lines, area.sizeLimit);

  Conversion c{
      gateway,      area, newsgroup, header, 0, 0, 0, 0, std::string(), fidonetText.chrsKludge,
      std::string()};
  c.messageSerial = Crc32String(std::string(newsgroup) + header.messageId);
  const std::string_view headerBlock = std::string_view(text).substr(0, bodyStart);
  c.parentMsgid = FindFidonetParent(gateway, headerBlock, newsgroup).value_or(std::string());
  if (!header.references.empty())
    c.replySerial = Crc32String(std::string(newsgroup) + header.references);
  if (starts.size() > 1) {
    c.parts = static_cast<int>(starts.size());
    std::int32_t& serial = gateway.moduleState.Get<EchomailWriterState>().splitSerial;
    serial = serial >= kLastSplitSerial || serial < 0 ? 1 : serial + 1;
    c.splitSerial = serial;
    c.splitDate = FormatSplitDate(gateway.clock.Now());
    gateway.log(1, "fido: splitted article in %d parts", c.parts);
  }
  gateway.log(1, "fido: converted article to %s", area.areaTag.c_str());

  std::string messages;
  messages.reserve(text.size() + 1024 * starts.size());
  for (std::size_t p = 0; p < starts.size(); ++p) {
    int part = c.parts > 0 ? static_cast<int>(p) + 1 : 0;
    PackedMessage message = c.Message(part);
    message.text = c.OpeningLines(part);
    std::size_t first = starts[p];
    std::size_t last = p + 1 < starts.size() ? starts[p + 1] : lines.size();
    if (first < last) {
      // The lines of the part are one stretch of the text; each LF between
      // them becomes the CR that ends a FidoNet line.
      std::size_t begin = lines[first].begin;
      std::size_t at = message.text.size();
      message.text.append(text, begin, lines[last - 1].end - begin);
      std::replace(message.text.begin() + static_cast<std::ptrdiff_t>(at), message.text.end(), '\n',
                   kCr);
      message.text.push_back(kCr);
    }
    if (p + 1 == starts.size()) {
      message.text.push_back(kCr);
      message.text += "+++ " + LineText(header.organization) + kCr;
    }
    message.text += c.ClosingLines();
    messages += EncodePackedMessage(message);
  }
  if (!AppendEchomailMessages(gateway, area, messages)) return Outcome::kTryAgainLater;
  std::string fake = AddressText(gateway.settings.FakeNode);
  RememberGatedToFidonet(gateway, Format("%s %08x", fake.c_str(), c.messageSerial),
                         header.messageId, headerBlock);
  return Outcome::kDone;
}

}  // namespace kelpie
