// Converting one RFC 822 mail into netmail: a packet of its own in InMail
// with one packed message, or several when the mail is larger than the
// Split setting.
//
// Text of an unsplit mail (CR ends every line, ^A is the byte 0x01):
//
//   ^AMSGID: <FakeNode> <crc32 of the Message-Id>
//   ^AREPLYADDR <Reply-To address, else the From: address>
//   ^AREPLYTO <FakeNode> <ScanName>
//   ^ATOPT <point>                    recipient at a point
//   ^AFMPT <point>                    gateway at a point
//   ^ASPLIT: <date> @net/node     00001 nn/mm +++++++++++   split mails only
//   ^ARFC.Message-ID: <id>
//   ^ARFC.X-Mailer: <mailer>          when the mail names one
//   ^ARFC.Convert: <now>
//   (empty line)
//   From: <From: value>
//   To:   <To: value>
//   (empty line)
//   <body>
//   (empty line)
//   <tear line>
//   <origin line>
//   NUL
//
// The parts of a split mail begin whenever the mail file's offset passes
// the next multiple of Split (header bytes included). Each part repeats
// REPLYADDR, REPLYTO, the point lines and SPLIT; only the first carries
// MSGID, the RFC lines and From/To, and only the last the tear and origin
// lines. Parts after the first have "#n " before the subject.
#include "fidonet_output/mail_to_netmail.h"

#include <climits>
#include <cstdint>

#include "core/charset_settings.h"
#include "core/control_lines.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/rfc_header.h"
#include "core/text.h"
#include "fidonet_output/packet_writer.h"
#include "fidonet_output/rfc_text_for_fidonet.h"
#include "fidonet_output/rfc_threads.h"
#include "platform/atomic_file.h"
#include "platform/file.h"

namespace kelpie {
namespace {

constexpr char kKludge = '\x01';
constexpr char kCr = '\r';
// A NUL byte would end the message text early and make the rest of the
// packet unreadable; NUL bytes of the mail are left out.
void DropNulBytes(std::string& text) { std::erase(text, '\0'); }

struct Conversion {
  Gateway& gateway;
  const std::string& fidoName;
  const FidoAddress& address;
  const MailHeader& header;
  AtomicFile& packet;
  PackedMessageHeader messageHeader;
  std::uint32_t messageIdSerial = 0;
  int partNumber = 0;
  int numberOfParts = 0;
  std::int64_t nextSplitOffset = 0;
  std::int64_t split = 0;  // Split, or "never" when it is not positive
  std::string splitDate;
  std::string chrsKludge;   // CHRS of a converted text, every part
  std::string parentMsgid;  // REPLY, first part

  void BeginPart() {
    const Settings& s = gateway.settings;
    const FidoAddress& me = s.FakeNode;
    std::string out;
    if (nextSplitOffset > 0) out.push_back('\0');
    out += EncodePackedMessageHeader(messageHeader);
    std::string subject =
        partNumber >= 2 ? Format("#%d %s", partNumber, header.subject.c_str()) : header.subject;
    out += EncodePackedMessageNames(fidoName, header.fromName, subject);
    bool first = partNumber <= 1;
    if (first)
      out += Format("%cMSGID: %d:%d/%d.%d %.8x%c", kKludge, me.zone, me.net, me.node, me.point,
                    messageIdSerial, kCr);
    if (first && !parentMsgid.empty())
      out += Format("%cREPLY: %s%c", kKludge, parentMsgid.c_str(), kCr);
    const std::string& replyAddress = header.replyTo.empty() ? header.fromAddress : header.replyTo;
    out += Format("%cREPLYADDR %s%c", kKludge, replyAddress.c_str(), kCr);
    out += Format("%cREPLYTO %d:%d/%d.%d %s%c", kKludge, me.zone, me.net, me.node, me.point,
                  s.ScanName.c_str(), kCr);
    if (address.point != 0) out += Format("%cTOPT %d%c", kKludge, address.point, kCr);
    if (me.point != 0) out += Format("%cFMPT %d%c", kKludge, me.point, kCr);
    out += chrsKludge;
    if (numberOfParts > 0) {
      if (splitDate.empty()) splitDate = FormatSplitDate(gateway.clock.Now());
      out += Format("%cSPLIT: %s @%d/%d     %.5d %.2d/%.2d +++++++++++%c", kKludge,
                    splitDate.c_str(), me.net, me.node, 1, partNumber, numberOfParts, kCr);
    }
    if (first) {
      out += Format("%cRFC.Message-ID: %s%c", kKludge, header.messageId.c_str(), kCr);
      if (!header.xMailer.empty())
        out += Format("%cRFC.X-Mailer: %s%c", kKludge, header.xMailer.c_str(), kCr);
      std::string convertDate = FormatLocalDate(gateway.clock.Now(), "%a, %d %b %y %H:%M:%S");
      out += Format("%cRFC.Convert: %s%c", kKludge, convertDate.c_str(), kCr);
      out.push_back(kCr);
      out += Format("From: %s%c", header.from.c_str(), kCr);
      out += Format("To:   %s%c", header.to.c_str(), kCr);
    }
    out.push_back(kCr);
    packet.Write(out);
    ++partNumber;
    nextSplitOffset += split;
  }
};

}  // namespace

Outcome ConvertMailToNetmail(Gateway& gateway, const std::string& fidoName,
                             const FidoAddress& address, const std::string& mailPath,
                             AccessFlags flags) {
  return ConvertMailToNetmail(gateway, fidoName, address, ReadMailFile(mailPath), flags);
}

Outcome ConvertMailToNetmail(Gateway& gateway, const std::string& fidoName,
                             const FidoAddress& address, const MailFile& mail,
                             AccessFlags /*flags*/) {
  const Settings& s = gateway.settings;
  if (!mail.readable) {
    gateway.log(0, "fido: fail(open) %s", mail.path.c_str());
    return Outcome::kTryAgainLater;
  }
  ++gateway.stats.mailGated;

  std::string_view bytes = mail.bytes;
  MailHeader header;
  const std::size_t bodyStart = ParseMailHeader(gateway.clock, bytes, header);
  // MIME, encoded words and character sets; a plain ASCII mail stays as it is.
  FidonetText text =
      PrepareFidonetText(gateway, {bytes, bodyStart, mail.path}, NodeCharsetOf(gateway, address),
                         {header.fromName, header.subject, header.from, &header.to});
  if (text.rewritten) bytes = text.message;
  const std::int32_t size = MailSize(bytes);

  std::int64_t split = s.Split > 0 ? s.Split : INT64_MAX;
  int numberOfParts = 0;
  int partNumber = 0;
  if (s.Split > 0 && size > s.Split) {
    numberOfParts = static_cast<int>((static_cast<std::int64_t>(size) + s.Split - 1) / s.Split);
    gateway.log(1, "fido: splitted mail in %d parts", numberOfParts);
    partNumber = 1;
  }
  gateway.log(1, "fido: %s - %s (%s)", header.from.c_str(), fidoName.c_str(),
              FormatFidoAddress(address).c_str());

  std::string packetName = MakeNetmailPacketName(gateway, s.InMail, "PKT");
  AtomicFile packet;
  if (packetName.empty() || !packet.Open(packetName, CommitMode::kNewName, &gateway.closeLater)) {
    gateway.log(0, "fido: fail(create) %s", packetName.c_str());
    return Outcome::kTryAgainLater;
  }
  (void)WritePacketHeader(packet.stream(), gateway, address);  // write errors surface in Commit()

  Conversion conversion{gateway,    fidoName,      address, header, packet, {}, 0,
                        partNumber, numberOfParts, 0,       split,  {},     {}, {}};
  PackedMessageHeader& mh = conversion.messageHeader;
  mh.messageType = 2;
  mh.originNode = static_cast<std::uint16_t>(s.FakeNode.node);
  mh.originNet = static_cast<std::uint16_t>(s.FakeNode.net);
  mh.destinationNode = static_cast<std::uint16_t>(address.node);
  mh.destinationNet = static_cast<std::uint16_t>(address.net);
  mh.attributes = s.MessageAttributes;
  mh.cost = 0;
  mh.date = FormatPackedMessageDate(header.date);
  conversion.messageIdSerial = Crc32String(header.messageId);
  conversion.chrsKludge = text.chrsKludge;
  const std::string_view headerBlock = bytes.substr(0, bodyStart);
  conversion.parentMsgid = FindFidonetParent(gateway, headerBlock).value_or(std::string());

  // Body pieces of at most 2046 bytes, each a line of its own; the split
  // offsets count bytes from the start of the mail.
  LineReader body(bytes.substr(bodyStart));
  std::string piece;
  while (body.ReadPiece(piece_rules::kMailLine, piece)) {
    StripNewline(piece);  // a CR before the line feed stays
    const std::int64_t offset = static_cast<std::int64_t>(bodyStart + body.offset());
    if (conversion.nextSplitOffset < offset) conversion.BeginPart();
    DropNulBytes(piece);
    NeutraliseControlLines(piece);  // each piece is a line of the message text
    piece.push_back(kCr);
    packet.Write(piece);
  }
  // A mail of no bytes has no line and so no packed message: the packet
  // holds its header and the terminator only.
  if (conversion.nextSplitOffset > 0) {
    std::string end;
    end.push_back(kCr);
    end += s.TearLine;
    end.push_back(kCr);
    end += s.Origin;  // the setting begins with " * Origin: " itself
    end.push_back(kCr);
    end.push_back('\0');
    packet.Write(end);
  }
  (void)WritePacketEnd(packet.stream());

  // Inside a unit of work the packet is synced and named at its commit.
  if (!gateway.deferredSync.Commit(packet)) {
    gateway.log(0, "fido: fail(write) %s", packetName.c_str());
    return Outcome::kTryAgainLater;
  }
  const FidoAddress& me = s.FakeNode;
  RememberGatedToFidonet(
      gateway,
      Format("%d:%d/%d.%d %08x", me.zone, me.net, me.node, me.point, conversion.messageIdSerial),
      header.messageId, headerBlock);
  return Outcome::kDone;
}

}  // namespace kelpie
