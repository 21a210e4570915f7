// FidoNet files: packets (*.PKT) and stored messages (*.MSG), decoded by
// the gateway's shared FidoNet decoders (core/fido_formats.h).
#include <limits>

#include "core/byte_codec.h"
#include "core/fido_formats.h"
#include "core/packed_message_walk.h"
#include "core/text.h"
#include "inspect/fidonet_text.h"
#include "inspect/inspectors.h"

namespace kelpie {
namespace {

// A fixed string field that holds no NUL: the gateway reads one byte less.
void CheckFixedField(std::string_view bytes, std::size_t offset, std::size_t width,
                     const char* name, Inspection& inspection) {
  // The offset must lie within the bytes, as substr throws beyond the end; the caller has already
  // had the header decoded, which fails on a file shorter than it.
  if (bytes.substr(offset, width).find('\0') == std::string_view::npos)
    inspection.ProblemAt(
        offset, Format("the %s field (%zu bytes) has no NUL: its last byte is lost", name, width));
}

std::string AddressText(const FidoAddress& address) { return FormatFidoAddress(address); }

void ShowPacketHeader(const PacketHeader& header, Inspection& inspection) {
  inspection.Field("from", AddressText(PacketOrigin(header)));
  inspection.Field("to", AddressText(PacketDestination(header)));
  // The month is stored from 0, so 0 is printed as 01 and 11 as 12. An invalid date is printed as
  // it stands and reported further down.
  inspection.Field("date", Format("%04u-%02u-%02u %02u:%02u:%02u", header.year, header.month + 1u,
                                  header.day, header.hour, header.minute, header.second));
  // The copy must equal the capability word with its two bytes exchanged: 0x0001 matches a copy of
  // 0x0100. The shift works on int and leaves 0x10001 there, so the cast to 16 bits is needed to
  // drop the upper part. Two zero words match each other as well, which is why bit 0 must also be
  // set before the header counts as type 2+.
  bool typeTwoPlus =
      header.capabilityWord == static_cast<std::uint16_t>((header.capabilityWordSwapped >> 8) |
                                                          (header.capabilityWordSwapped << 8)) &&
      (header.capabilityWord & 0x0001) != 0;
  inspection.Field("format",
                   Format("packet version %u, capability word 0x%04x (copy 0x%04x), %s",
                          header.packetVersion, header.capabilityWord, header.capabilityWordSwapped,
                          typeTwoPlus ? "type 2+" : "type 2"));
  // The product data is a fixed run of bytes, not a string: all of it is copied, NULs included,
  // and made printable.
  std::string data(header.productData.begin(), header.productData.end());
  inspection.Field("product", Format("code 0x%02x%02x, revision %u.%u, data \"",
                                     header.productCodeHigh, header.productCodeLow,
                                     header.productRevisionMajor, header.productRevisionMinor) +
                                  Printable(data) + "\"");
  // Only the presence of a password is told, so a report can be passed on without giving it away.
  inspection.Field("password", header.password.empty() ? "unset" : "set");
  inspection.Field("other",
                   Format("baud %u, auxiliary net %u, zone copies %u and %u", header.baud,
                          header.auxiliaryNet, header.originZoneCopy, header.destinationZoneCopy));
  if (header.packetVersion != 2)
    inspection.ProblemAt(
        18, Format("packet version %u, not 2: a tosser refuses the packet", header.packetVersion));
  // Given the count from 0, 12 is the first wrong month, while days count from 1 and 0 is already
  // wrong.
  if (header.month > 11) inspection.ProblemAt(6, Format("month %u is not 0 to 11", header.month));
  if (header.day < 1 || header.day > 31)
    inspection.ProblemAt(8, Format("day %u is not 1 to 31", header.day));
}

// The raw length of the NUL-terminated string at the reader, read the way
// the decoder reads it but without a bound; the reader moves past it.
std::size_t RawStringLength(ByteReader& reader, bool& terminated) {
  std::string text;
  terminated = reader.Text(std::numeric_limits<std::size_t>::max(), text) ==
               ByteReader::TextEnd::kTerminated;
  return text.size();
}

// The date and the strings of a packed message checked against the FidoNet
// bounds.
void CheckPackedStrings(std::string_view bytes, std::size_t messageOffset, int number,
                        Inspection& inspection) {
  // The order of this table is the order of the strings in the file. Each pass of the loop moves
  // the reader over one string, so exchanging entries would measure a string against another one's
  // bound and name.
  struct Bound {
    const char* name;
    std::size_t capacity;
  } bounds[] = {{"to-user name", kPackedUserNameCapacity},
                {"from-user name", kPackedUserNameCapacity},
                {"subject", kPackedSubjectCapacity}};
  std::string_view date = bytes.substr(messageOffset + kPackedDateOffset, kPackedDateSize);
  if (date.find('\0') == std::string_view::npos)
    inspection.ProblemAt(messageOffset + kPackedDateOffset,
                         Format("message %d: the date field has no NUL", number));
  // A second reader over the raw packet is used so that the full lengths are seen, and it leaves
  // the position of the caller's walk alone.
  ByteReader reader(bytes);
  reader.Skip(messageOffset + kPackedMessageHeaderSize);
  for (const Bound& bound : bounds) {
    // The position is taken before the read, so that a problem points at the start of the string
    // and not behind it.
    std::size_t at = reader.position();
    bool terminated = true;
    std::size_t length = RawStringLength(reader, terminated);
    // Without a NUL the start of the next string is unknown, so the checks end here. The caller
    // reports the message as incomplete.
    if (!terminated) return;
    if (length > bound.capacity)
      inspection.ProblemAt(
          at, Format("message %d: the %s is %zu bytes, over the FidoNet bound of %zu: a tosser "
                     "refuses the whole packet (the gateway cuts it)",
                     number, bound.name, length, bound.capacity));
  }
}

void ShowPackedMessage(const PackedMessage& message, std::size_t offset, std::size_t textOffset,
                       int number, Inspection& inspection) {
  const PackedMessageHeader& header = message.header;
  // Nets and nodes are shown as signed numbers, so a stored 65535 appears as -1.
  inspection.Show(Format("message %d at offset %zu: type %u, %d/%d -> %d/%d, attributes 0x%04x ",
                         number, offset, header.messageType,
                         static_cast<std::int16_t>(header.originNet),
                         static_cast<std::int16_t>(header.originNode),
                         static_cast<std::int16_t>(header.destinationNet),
                         static_cast<std::int16_t>(header.destinationNode), header.attributes) +
                  AttributeNames(header.attributes) + Format(", cost %u", header.cost));
  inspection.Field("date", Printable(header.date), 2);
  inspection.Field("from", Printable(message.fromUser), 2);
  inspection.Field("to", Printable(message.toUser), 2);
  inspection.Field("subject", Printable(message.subject), 2);
  std::string_view text = message.text;
  if (text.starts_with("AREA:")) {
    std::size_t end = text.find('\r');
    // In "AREA:TEST\rHello" the CR is at 9, so 4 characters from offset 5 give "TEST". Without a
    // CR, npos serves as the count and the rest of the text is the name.
    inspection.Field(
        "echomail",
        "area " + Printable(text.substr(5, end == std::string_view::npos ? end : end - 5)), 2);
  } else {
    inspection.Field("netmail", "the text does not begin with AREA:", 2);
  }
  // The text is first shown into a separate Inspection, whose lines are then copied with an extra
  // indent to set them below their message.
  Inspection textLines;
  ShowFidonetText(text, textOffset, textLines);
  for (std::string& line : textLines.lines) inspection.Show("  " + line);
  if (header.messageType != 2)
    inspection.ProblemAt(offset, Format("message %d has the type %u, not 2: a tosser refuses it",
                                        number, header.messageType));
}

}  // namespace

// Walks the packet from its header through the packed messages to the terminator, reporting each
// fault at its offset. A cut header, an incomplete message or a missing terminator ends the
// inspection, since nothing after it can be placed; other faults are noted and the walk goes on.
void InspectPacket(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "FidoNet packet";
  inspection.unit = "message";
  std::optional<PacketHeader> header = DecodePacketHeader(bytes);
  if (!header) {
    inspection.Problem(
        Format("%zu bytes: shorter than the 58-byte packet header, the gateway sets it aside",
               bytes.size()));
    return;
  }
  ShowPacketHeader(*header, inspection);
  PackedMessageWalk walk(bytes);
  PackedMessage message;
  int number = 0;
  for (;;) {
    bool read = walk.Next(message);
    std::size_t offset = walk.messageOffset();
    // Next returns false both at a cut header and at the ordinary end of the messages. Only the
    // first is reported here; the second leaves the loop for the terminator check.
    if (!read && walk.end() == PacketWalkEnd::kCutHeader) {
      inspection.ProblemAt(
          offset, Format("message %d: the packed-message header is cut (%zu bytes left of 34): the "
                         "gateway sets the packet aside",
                         number + 1, bytes.size() - offset));
      return;
    }
    if (!read) break;
    ++number;
    ++inspection.count;
    // The length checks work on the raw bytes rather than on the decoded message, and come before
    // it is shown, so their problems are recorded first.
    CheckPackedStrings(bytes, offset, number, inspection);
    ShowPackedMessage(message, offset, walk.textOffset(), number, inspection);
    // An incomplete message is still counted and shown as far as it was read, and only then does
    // the walk stop.
    if (!message.complete) {
      inspection.ProblemAt(
          offset, Format("message %d runs past the end of the file (a string or the text has no "
                         "NUL): the gateway sets the packet aside",
                         number));
      return;
    }
  }
  std::size_t end = walk.position();
  if (!walk.HasTerminator()) {
    inspection.ProblemAt(
        end, "no terminator (two zero bytes) at the end: the gateway sets the packet aside");
    return;
  }
  inspection.Show(Format("terminator at offset %zu", end));
  // The terminator was found just above, so the subtraction cannot go below zero. In a 200-byte
  // file with the terminator at 190, 8 bytes remain from offset 192.
  if (std::size_t after = bytes.size() - end - kPacketTerminator.size(); after > 0)
    inspection.ProblemAt(end + kPacketTerminator.size(),
                         Format("%zu bytes after the terminator are never read", after));
}

// The bundle list (the Outbound setting): one "#path" line per inbound
// archive, the path relative to the spool root.
void InspectBundleList(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "bundle list";
  inspection.unit = "archive";
  std::size_t start = 0;
  int number = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line(bytes.substr(start, end - start));
    start = end + 1;
    // Blank lines raise this number too, so that problems name the real line of the file, while
    // inspection.count grows only for lines with content.
    ++number;
    CutAtLineEnd(line);
    if (line.empty()) continue;
    ++inspection.count;
    // The first character, the "#", is dropped; the line is known not to be empty here.
    std::string archive = line.substr(1);
    CleanFileName(archive);
    inspection.Show(Format("%3d ", number) + Printable(archive) + " (relative to the spool root)");
    // Tested after the cleaning, on the name as it will be used; a line holding nothing but "#"
    // ends up here.
    if (archive.empty())
      inspection.ProblemInLine(number, "an empty archive line: the gateway drops it");
  }
}

void InspectStoredMessage(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "FidoNet stored message";
  // A failed decode must end the function: the field checks and the substr at the header size
  // below rely on a full header being there.
  std::optional<StoredMessageHeader> decoded = DecodeStoredMessageHeader(bytes);
  if (!decoded) {
    inspection.Problem(Format(
        "%zu bytes: shorter than the 190-byte header, the gateway cannot read it", bytes.size()));
    return;
  }
  const StoredMessageHeader& header = *decoded;
  inspection.Field("from", Printable(header.fromUserName) +
                               Format(" at %d/%d", header.origNet, header.origNode));
  inspection.Field(
      "to", Printable(header.toUserName) + Format(" at %d/%d", header.destNet, header.destNode));
  inspection.Field("subject", Printable(header.subject));
  inspection.Field("date", Printable(header.DateTime));
  inspection.Field("attributes",
                   Format("0x%04x ", header.Attribute) + AttributeNames(header.Attribute));
  inspection.Field(
      "other",
      Format("times read %d, cost %d, reply to %d, next reply %d, zones/points %d %d %d %d",
             header.timesRead, header.cost, header.replyTo, header.nextReply, header.destZone,
             header.origZone, header.destPoint, header.origPoint));
  // The attribute bits are tested one by one, as a message may be both sent and carrying a file.
  if (header.Attribute & kAttributeSent)
    inspection.Show("Sent is set: the netmail scan passes this message over");
  if (header.Attribute & kAttributeFileAttached)
    inspection.Show("FileAttached is set: the subject names the attached file " +
                    Printable(header.subject));
  // The offsets follow the layout of the header: two names of equal width, the subject, then the
  // date. Each one is the sum of the widths before it.
  CheckFixedField(bytes, 0, kUserNameField, "from-user name", inspection);
  CheckFixedField(bytes, kUserNameField, kUserNameField, "to-user name", inspection);
  CheckFixedField(bytes, 2 * kUserNameField, kSubjectField, "subject", inspection);
  CheckFixedField(bytes, 2 * kUserNameField + kSubjectField, kDateTimeField, "date", inspection);

  // A file that is just a header gives an empty text here, not an exception; it then shows zero
  // lines and the note about the absent NUL.
  std::string_view text = bytes.substr(kStoredHeaderSize);
  std::size_t nul = text.find('\0');
  // A text that runs to the end of the file is a plain note and not a problem, unlike a packed
  // message without its NUL.
  if (nul == std::string_view::npos) {
    ShowFidonetText(text, kStoredHeaderSize, inspection);
    inspection.Show("the text ends at the end of the file, without its NUL");
    return;
  }
  ShowFidonetText(text.substr(0, nul), kStoredHeaderSize, inspection);
  // With the NUL at 100 in a text of 120 bytes, 19 bytes follow it; the offset reported is that of
  // the first of them, counted from the start of the file.
  if (std::size_t after = text.size() - nul - 1; after > 0)
    inspection.ProblemAt(kStoredHeaderSize + nul + 1,
                         Format("%zu bytes after the text's NUL are never read", after));
}

}  // namespace kelpie
