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
#include "rfc_input/mail_to_netmail.h"

#include <climits>
#include <cstdint>

#include "core/control_lines.h"
#include "core/crc32.h"
#include "core/dates.h"
#include "core/gateway.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/file.h"
#include "rfc_input/packet_writer.h"
#include "rfc_input/rfc_header.h"

namespace kelpie {
namespace {

constexpr char kKludge = '\x01';
constexpr char kCr = '\r';
constexpr std::size_t kBodyPieceCapacity = 2046;
// Reads one body piece: a line up to its line feed or 2046 bytes (a line of
// exactly 2046 bytes takes its line feed along). The line feed is removed;
// a CR before it stays. `consumed` receives the bytes taken from the file.
bool ReadBodyPiece(std::FILE* file, std::string& piece, std::size_t& consumed) {
  piece.clear();
  consumed = 0;
  int c;
  while ((c = std::getc(file)) != EOF) {
    ++consumed;
    if (c == '\n') return true;
    piece.push_back(static_cast<char>(c));
    if (piece.size() == kBodyPieceCapacity) {
      int next = std::getc(file);
      if (next == '\n')
        ++consumed;
      else if (next != EOF)
        std::ungetc(next, file);
      return true;
    }
  }
  return consumed > 0;
}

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

  void BeginPart() {
    const Settings& s = gateway.settings;
    const FidoAddress& me = s.FakeNode;
    std::string out;
    if (nextSplitOffset > 0) out.push_back('\0');
    out += EncodePackedMessageHeader(messageHeader);
    std::string subject = partNumber >= 2 ? Format("#%d %s", partNumber, header.subject.c_str()) : header.subject;
    out += EncodePackedMessageNames(fidoName, header.fromName, subject);
    bool first = partNumber <= 1;
    if (first)
      out += Format("%cMSGID: %d:%d/%d.%d %.8x%c", kKludge, me.zone, me.net, me.node, me.point, messageIdSerial, kCr);
    const std::string& replyAddress = header.replyTo.empty() ? header.fromAddress : header.replyTo;
    out += Format("%cREPLYADDR %s%c", kKludge, replyAddress.c_str(), kCr);
    out += Format("%cREPLYTO %d:%d/%d.%d %s%c", kKludge, me.zone, me.net, me.node, me.point, s.ScanName.c_str(), kCr);
    if (address.point != 0) out += Format("%cTOPT %d%c", kKludge, address.point, kCr);
    if (me.point != 0) out += Format("%cFMPT %d%c", kKludge, me.point, kCr);
    if (numberOfParts > 0) {
      if (splitDate.empty()) splitDate = FormatSplitDate(gateway.clock.Now());
      out += Format("%cSPLIT: %s @%d/%d     %.5d %.2d/%.2d +++++++++++%c", kKludge, splitDate.c_str(), me.net,
                    me.node, 1, partNumber, numberOfParts, kCr);
    }
    if (first) {
      out += Format("%cRFC.Message-ID: %s%c", kKludge, header.messageId.c_str(), kCr);
      if (!header.xMailer.empty()) out += Format("%cRFC.X-Mailer: %s%c", kKludge, header.xMailer.c_str(), kCr);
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

int ConvertMailToNetmail(Gateway& gateway, const std::string& fidoName, const FidoAddress& address,
                         const std::string& mailPath, AccessFlags /*flags*/) {
  const Settings& s = gateway.settings;
  FileHandle mail = OpenFile(mailPath, "rb");
  if (!mail) {
    gateway.log(0, "fido: fail(open) %s", mailPath.c_str());
    return 1;
  }
  ++gateway.stats.mailGated;

  MailHeader header;
  std::int32_t size = 0;
  (void)ParseMailHeader(gateway.clock, mail.get(), header, size);
  long bodyStart = std::ftell(mail.get());

  std::int64_t split = s.Split > 0 ? s.Split : INT64_MAX;
  int numberOfParts = 0;
  int partNumber = 0;
  if (s.Split > 0 && size > s.Split) {
    numberOfParts = static_cast<int>((static_cast<std::int64_t>(size) + s.Split - 1) / s.Split);
    gateway.log(1, "fido: splitted mail in %d parts", numberOfParts);
    partNumber = 1;
  }
  gateway.log(1, "fido: %s - %s (%s)", header.from.c_str(), fidoName.c_str(), FormatFidoAddress(address).c_str());

  std::string packetName = MakeNetmailPacketName(gateway, s.InMail, "PKT");
  AtomicFile packet;
  if (packetName.empty() || !packet.Open(packetName)) {
    gateway.log(0, "fido: fail(create) %s", packetName.c_str());
    return 1;
  }
  (void)WritePacketHeader(packet.stream(), gateway, address);  // write errors surface in Commit()

  Conversion conversion{gateway, fidoName, address, header, packet, {}, 0, partNumber, numberOfParts, 0, split, {}};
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

  std::int64_t offset = bodyStart < 0 ? 0 : bodyStart;
  std::string piece;
  std::size_t consumed = 0;
  while (ReadBodyPiece(mail.get(), piece, consumed)) {
    offset += static_cast<std::int64_t>(consumed);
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

  if (std::ferror(mail.get())) {
    gateway.log(0, "fido: fail(read) %s", mailPath.c_str());
    packet.Discard();
    return 1;
  }
  if (!packet.Commit()) {
    gateway.log(0, "fido: fail(write) %s", packetName.c_str());
    return 1;
  }
  return 0;
}

}  // namespace kelpie
