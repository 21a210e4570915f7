/*
 * Converts the FidoNet records between structs and bytes, field by field in offset order, so an
 * encoder and its decoder must name the same fields in the same sequence; a field moved on one
 * side alone shifts the ones after it. One ByteReader is passed along the messages that follow a
 * packet header, and callers need AtPacketEnd before each DecodePackedMessage, which does not look
 * at the message type itself. StoredHeaderOf carries a decoded message over to the stored form for
 * EncodeStoredMessageHeader.
 */
#include "core/fido_formats.h"

namespace kelpie {

// The order of the calls is the file layout: ten words make 20 bytes, the nets and two product
// bytes reach 26, the password field ends at 34, and the product data fills 54 to 57.
std::string EncodePacketHeader(const PacketHeader& h) {
  ByteWriter out;
  out.U16(h.originNode);
  out.U16(h.destinationNode);
  out.U16(h.year);
  out.U16(h.month);
  out.U16(h.day);
  out.U16(h.hour);
  out.U16(h.minute);
  out.U16(h.second);
  out.U16(h.baud);
  out.U16(h.packetVersion);
  out.U16(h.originNet);
  out.U16(h.destinationNet);
  out.U8(h.productCodeLow);
  out.U8(h.productRevisionMajor);
  // Field width and text limit are both 8, so a password of 8 bytes leaves no room for a NUL; the
  // date and name fields of the other records give up one byte for theirs.
  out.FixedText(h.password, kPacketPasswordSize, kPacketPasswordSize);
  out.U16(h.originZoneCopy);
  out.U16(h.destinationZoneCopy);
  out.U16(h.auxiliaryNet);
  out.U16(h.capabilityWordSwapped);
  out.U8(h.productCodeHigh);
  out.U8(h.productRevisionMinor);
  out.U16(h.capabilityWord);
  out.U16(h.originZone);
  out.U16(h.destinationZone);
  out.U16(h.originPoint);
  out.U16(h.destinationPoint);
  out.Bytes(std::string_view(h.productData.data(), h.productData.size()));
  return out.Take();
}

// Bytes beyond the first 58 are ignored, so a whole packet may be passed in. The packet version is
// stored but not compared with 2; a caller that cares must test it.
std::optional<PacketHeader> DecodePacketHeader(std::string_view bytes) {
  if (bytes.size() < kPacketHeaderSize) return std::nullopt;
  ByteReader in(bytes.substr(0, kPacketHeaderSize));
  PacketHeader h;
  h.originNode = in.U16();
  h.destinationNode = in.U16();
  h.year = in.U16();
  h.month = in.U16();
  h.day = in.U16();
  h.hour = in.U16();
  h.minute = in.U16();
  h.second = in.U16();
  h.baud = in.U16();
  h.packetVersion = in.U16();
  h.originNet = in.U16();
  h.destinationNet = in.U16();
  h.productCodeLow = in.U8();
  h.productRevisionMajor = in.U8();
  h.password = in.FixedText(kPacketPasswordSize, kPacketPasswordSize);
  h.originZoneCopy = in.U16();
  h.destinationZoneCopy = in.U16();
  h.auxiliaryNet = in.U16();
  h.capabilityWordSwapped = in.U16();
  h.productCodeHigh = in.U8();
  h.productRevisionMinor = in.U8();
  h.capabilityWord = in.U16();
  h.originZone = in.U16();
  h.destinationZone = in.U16();
  h.originPoint = in.U16();
  h.destinationPoint = in.U16();
  std::string_view product = in.Bytes(h.productData.size());
  // Tested before the loop below, which indexes the product bytes and so needs all four of them to
  // have been read.
  if (!in.ok()) return std::nullopt;
  for (std::size_t i = 0; i < h.productData.size(); ++i) h.productData[i] = product[i];
  return h;
}

// The zone comes from originZoneCopy, so a header that fills only originZone yields zone 0. The
// casts keep the 16 bits and change the reading: 65535 becomes -1.
FidoAddress PacketOrigin(const PacketHeader& h) {
  return FidoAddress{
      static_cast<std::int16_t>(h.originZoneCopy), static_cast<std::int16_t>(h.originNet),
      static_cast<std::int16_t>(h.originNode), static_cast<std::int16_t>(h.originPoint)};
}

FidoAddress PacketDestination(const PacketHeader& h) {
  return FidoAddress{
      static_cast<std::int16_t>(h.destinationZoneCopy), static_cast<std::int16_t>(h.destinationNet),
      static_cast<std::int16_t>(h.destinationNode), static_cast<std::int16_t>(h.destinationPoint)};
}

std::string EncodePackedMessageHeader(const PackedMessageHeader& h) {
  ByteWriter out;
  out.U16(h.messageType);
  out.U16(h.originNode);
  out.U16(h.destinationNode);
  out.U16(h.originNet);
  out.U16(h.destinationNet);
  out.U16(h.attributes);
  out.U16(h.cost);
  // The limit of 19 in a field of 20 keeps a NUL at the end even for the longest date.
  out.FixedText(h.date, kPackedDateSize, kPackedDateSize - 1);
  return out.Take();
}

std::optional<PackedMessageHeader> DecodePackedMessageHeader(ByteReader& in) {
  // The size is tested before anything is read, so a caller gets a whole header or none. With 10
  // bytes left, for example, no field is taken and the failed reader tells the caller that the
  // bytes ran out.
  if (in.remaining() < kPackedMessageHeaderSize) {
    in.Skip(kPackedMessageHeaderSize);  // fails the reader
    return std::nullopt;
  }
  PackedMessageHeader h;
  h.messageType = in.U16();
  h.originNode = in.U16();
  h.destinationNode = in.U16();
  h.originNet = in.U16();
  h.destinationNet = in.U16();
  h.attributes = in.U16();
  h.cost = in.U16();
  h.date = in.FixedText(kPackedDateSize, kPackedDateSize - 1);
  if (!in.ok()) return std::nullopt;
  return h;
}

std::string EncodePackedMessageNames(std::string_view toUser, std::string_view fromUser,
                                     std::string_view subject) {
  ByteWriter out;
  out.Text(toUser, kPackedUserNameCapacity);
  out.Text(fromUser, kPackedUserNameCapacity);
  out.Text(subject, kPackedSubjectCapacity);
  return out.Take();
}

// The message carries no length, so the NULs alone mark where a string ends. A NUL written from
// inside the text would make a decoder take the remainder for the next message, which is why the
// text is cut there. The complete and namesCut flags do not affect the output.
std::string EncodePackedMessage(const PackedMessage& message) {
  ByteWriter out;
  out.Bytes(EncodePackedMessageHeader(message.header));
  out.Bytes(EncodePackedMessageNames(message.toUser, message.fromUser, message.subject));
  out.Text(message.text, message.text.size());
  return out.Take();
}

// Works on a copy of the reader, so the caller's position and state stay as they were. A type word
// of 2 gives false, and the message can then be decoded from the same place.
bool AtPacketEnd(ByteReader reader) {
  std::uint16_t type = reader.U16();
  return !reader.ok() || type == 0;
}

std::optional<PackedMessage> DecodePackedMessage(ByteReader& in) {
  std::optional<PackedMessageHeader> header = DecodePackedMessageHeader(in);
  if (!header) return std::nullopt;
  PackedMessage m;
  m.header = std::move(*header);
  struct Field {
    std::string& text;
    std::size_t capacity;
  };
  // Listed in the order the strings stand in the packet; each entry refers straight into m. The
  // npos capacity leaves the text without a bound.
  const Field fields[] = {{m.toUser, kPackedUserNameCapacity},
                          {m.fromUser, kPackedUserNameCapacity},
                          {m.subject, kPackedSubjectCapacity},
                          {m.text, std::string::npos}};
  // A to-user name of 40 bytes gives its first 35 and sets namesCut, and the subject is still
  // found in its place. If the bytes end inside the from-user name, the part read is kept,
  // complete turns false, and the subject and text stay empty.
  for (const Field& field : fields) {
    bool cut = false;
    if (in.Text(field.capacity, field.text, &cut) == ByteReader::TextEnd::kUnterminated)
      m.complete = false;
    if (cut) m.namesCut = true;
    if (!m.complete) break;
  }
  return m;
}

// Zones and points stay 0 because a packed header has no fields for them; cost is not carried over
// although the packed header has one.
StoredMessageHeader StoredHeaderOf(const PackedMessage& message) {
  StoredMessageHeader h;
  h.fromUserName = message.fromUser;
  h.toUserName = message.toUser;
  h.subject = message.subject;
  h.DateTime = message.header.date;
  h.origNode = static_cast<std::int16_t>(message.header.originNode);
  h.destNode = static_cast<std::int16_t>(message.header.destinationNode);
  h.origNet = static_cast<std::int16_t>(message.header.originNet);
  h.destNet = static_cast<std::int16_t>(message.header.destinationNet);
  h.Attribute = message.header.attributes;
  return h;
}

std::string EncodeStoredMessageHeader(const StoredMessageHeader& h) {
  ByteWriter out;
  out.FixedText(h.fromUserName, kUserNameField, kUserNameField - 1);
  out.FixedText(h.toUserName, kUserNameField, kUserNameField - 1);
  out.FixedText(h.subject, kSubjectField, kSubjectField - 1);
  out.FixedText(h.DateTime, kDateTimeField, kDateTimeField - 1);
  // The four strings take 164 bytes and these eleven words 22, which puts Attribute at 186, the
  // value of kAttributeOffset. Attribute is written apart from the list because it is unsigned.
  for (std::int16_t word : {h.timesRead, h.destNode, h.origNode, h.cost, h.origNet, h.destNet,
                            h.destZone, h.origZone, h.destPoint, h.origPoint, h.replyTo})
    out.I16(word);
  out.U16(h.Attribute);
  out.I16(h.nextReply);
  return out.Take();
}

std::optional<StoredMessageHeader> DecodeStoredMessageHeader(std::string_view bytes) {
  if (bytes.size() < kStoredHeaderSize) return std::nullopt;
  ByteReader in(bytes.substr(0, kStoredHeaderSize));
  StoredMessageHeader h;
  h.fromUserName = in.FixedText(kUserNameField, kUserNameField - 1);
  h.toUserName = in.FixedText(kUserNameField, kUserNameField - 1);
  h.subject = in.FixedText(kSubjectField, kSubjectField - 1);
  h.DateTime = in.FixedText(kDateTimeField, kDateTimeField - 1);
  // Pointers to the members, in the same order as the encoder's list; the two lists must be
  // changed together.
  for (std::int16_t* word :
       {&h.timesRead, &h.destNode, &h.origNode, &h.cost, &h.origNet, &h.destNet, &h.destZone,
        &h.origZone, &h.destPoint, &h.origPoint, &h.replyTo})
    *word = in.I16();
  h.Attribute = in.U16();
  h.nextReply = in.I16();
  if (!in.ok()) return std::nullopt;
  return h;
}

}  // namespace kelpie
