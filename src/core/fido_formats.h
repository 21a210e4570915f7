// The FidoNet file formats: the packet header, the packed message and the
// stored-message header, each with its encoder and its bounds-checked
// decoder. All integers are 16-bit little-endian. A decoder given short or
// hostile bytes gives no record (std::nullopt) and never reads past the
// bytes it was given.
//
// A packet file is a 58-byte PacketHeader (type 2+), zero or more packed
// messages, and the terminator, two zero bytes. A packed message is a
// 34-byte PackedMessageHeader followed by four NUL-terminated strings: the
// to-user name, the from-user name, the subject and the message text
// (lines ended by CR, kludge lines beginning with 0x01).
//
// A stored message (*.MSG) is a 190-byte StoredMessageHeader followed by
// the message text and one NUL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/byte_codec.h"
#include "core/fido_address.h"

namespace kelpie {

inline constexpr std::size_t kPacketHeaderSize = 58;
inline constexpr std::size_t kPackedMessageHeaderSize = 34;
inline constexpr std::size_t kStoredHeaderSize = 190;
/// The packet terminator: a message type word of 0.
inline constexpr std::string_view kPacketTerminator{"\0\0", 2};
inline constexpr std::size_t kPacketPasswordSize = 8;

/// FidoNet bounds of the packed-message strings, terminator excluded: the
/// 36- and 72-byte fields of a stored message.
inline constexpr std::size_t kPackedUserNameCapacity = 35;
inline constexpr std::size_t kPackedSubjectCapacity = 71;
/// The date field of a packed message (its offset in the header), terminator
/// included.
inline constexpr std::size_t kPackedDateOffset = 14;
inline constexpr std::size_t kPackedDateSize = 20;

/// Stored-message string fields, terminator included; the texts hold at
/// most width - 1 bytes.
inline constexpr std::size_t kUserNameField = 36;
inline constexpr std::size_t kSubjectField = 72;
inline constexpr std::size_t kDateTimeField = 20;
/// Offset of the Attribute word in a stored message.
inline constexpr std::size_t kAttributeOffset = 186;

/// Attribute bits the gateway looks at (FTS-0001 numbering).
inline constexpr std::uint16_t kAttributeSent = 0x0008;
inline constexpr std::uint16_t kAttributeFileAttached = 0x0010;
/// Made on the local system: only such a message may name an attached file
/// by its full path.
inline constexpr std::uint16_t kAttributeLocal = 0x0100;

/// The type 2+ packet header.
///
///   off size field                      off size field
///    0  2   origin node                  34  2   origin zone (copy)
///    2  2   destination node             36  2   destination zone (copy)
///    4  2   year (full)                  38  2   auxiliary net
///    6  2   month (0-11)                 40  2   capability word, swapped
///    8  2   day (1-31)                   42  1   product code, high byte
///   10  2   hour                         43  1   product revision, minor
///   12  2   minute                       44  2   capability word
///   14  2   second                       46  2   origin zone
///   16  2   baud                         48  2   destination zone
///   18  2   packet version (2)           50  2   origin point
///   20  2   origin net                   52  2   destination point
///   22  2   destination net              54  4   product data ("XPKT")
///   24  1   product code, low byte
///   25  1   product revision, major
///   26  8   password, NUL-padded
struct PacketHeader {
  std::uint16_t originNode = 0;
  std::uint16_t destinationNode = 0;
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t baud = 0;
  std::uint16_t packetVersion = 2;
  std::uint16_t originNet = 0;
  std::uint16_t destinationNet = 0;
  std::uint8_t productCodeLow = 0;
  std::uint8_t productRevisionMajor = 0;
  std::string password;  // at most 8 bytes; 8 bytes fill the field with no terminator
  std::uint16_t originZoneCopy = 0;
  std::uint16_t destinationZoneCopy = 0;
  std::uint16_t auxiliaryNet = 0;
  std::uint16_t capabilityWordSwapped = 0x0100;
  std::uint8_t productCodeHigh = 0;
  std::uint8_t productRevisionMinor = 0;
  std::uint16_t capabilityWord = 0x0001;
  std::uint16_t originZone = 0;
  std::uint16_t destinationZone = 0;
  std::uint16_t originPoint = 0;
  std::uint16_t destinationPoint = 0;
  std::array<char, 4> productData = {'X', 'P', 'K', 'T'};
};

/// The packed-message header.
///
///   off size field
///    0  2   message type (2)
///    2  2   origin node
///    4  2   destination node
///    6  2   origin net
///    8  2   destination net
///   10  2   attribute word
///   12  2   cost
///   14 20   date text, NUL-terminated ("05 Mar 95  14:07:09")
struct PackedMessageHeader {
  std::uint16_t messageType = 2;
  std::uint16_t originNode = 0;
  std::uint16_t destinationNode = 0;
  std::uint16_t originNet = 0;
  std::uint16_t destinationNet = 0;
  std::uint16_t attributes = 0;
  std::uint16_t cost = 0;
  std::string date;  // at most 19 bytes
};

/// One packed message: its header, its three names and its text.
struct PackedMessage {
  PackedMessageHeader header;
  std::string toUser;    // at most 35 bytes
  std::string fromUser;  // at most 35 bytes
  std::string subject;   // at most 71 bytes
  std::string text;      // without its NUL
  /// False when the packet ended inside the strings or the text (no NUL
  /// ended it): what was there is kept.
  bool complete = true;
  /// True when a name or the subject was longer than its FidoNet bound and
  /// was cut.
  bool namesCut = false;
};

/// The 190-byte stored-message header.
///
///   offset width field
///        0    36 fromUserName
///       36    36 toUserName
///       72    72 subject
///      144    20 DateTime ("01 Dec 26  10:00:00")
///      164     2 timesRead
///      166     2 destNode
///      168     2 origNode
///      170     2 cost
///      172     2 origNet
///      174     2 destNet
///      176     8 destZone, origZone, destPoint, origPoint (not read)
///      184     2 replyTo
///      186     2 Attribute
///      188     2 nextReply
struct StoredMessageHeader {
  std::string fromUserName;  // 35
  std::string toUserName;    // 35
  std::string subject;       // 71
  std::string DateTime;      // 19
  std::int16_t timesRead = 0;
  std::int16_t destNode = 0;
  std::int16_t origNode = 0;
  std::int16_t cost = 0;
  std::int16_t origNet = 0;
  std::int16_t destNet = 0;
  std::int16_t destZone = 0;
  std::int16_t origZone = 0;
  std::int16_t destPoint = 0;
  std::int16_t origPoint = 0;
  std::int16_t replyTo = 0;
  std::uint16_t Attribute = 0;
  std::int16_t nextReply = 0;
};

/// The 58 bytes of a packet header.
std::string EncodePacketHeader(const PacketHeader& header);
/// Decodes the first 58 bytes; none when fewer are given.
std::optional<PacketHeader> DecodePacketHeader(std::string_view bytes);
/// The origin and the destination of a packet: the zone copies (offsets 34
/// and 36), the nets, the nodes and the points, read as signed numbers.
FidoAddress PacketOrigin(const PacketHeader& header);
FidoAddress PacketDestination(const PacketHeader& header);

/// The 34 bytes of a packed-message header; the date keeps its terminator
/// inside the 20 bytes (a longer date is cut to 19 bytes).
std::string EncodePackedMessageHeader(const PackedMessageHeader& header);
/// Reads a 34-byte packed-message header; none (and the reader failed)
/// when fewer bytes are left. The message type is not checked.
std::optional<PackedMessageHeader> DecodePackedMessageHeader(ByteReader& reader);
/// The to-user name, from-user name and subject as written after a packed-
/// message header: each cut at a NUL byte and to its FidoNet bound (35, 35
/// and 71 bytes), each followed by a NUL.
std::string EncodePackedMessageNames(std::string_view toUser, std::string_view fromUser,
                                     std::string_view subject);
/// A whole packed message: header, names (cut to their bounds) and the
/// text (cut at a NUL byte) with its NUL.
std::string EncodePackedMessage(const PackedMessage& message);
/// True when the reader stands at the packet terminator (a message type
/// word of 0) or fewer than two bytes are left. The reader is not moved.
bool AtPacketEnd(ByteReader reader);
/// Reads the packed message at the reader's position: a header that cannot
/// be read whole gives none. The names are cut to their FidoNet bounds
/// (the rest of a longer name is passed over up to its NUL, so the next
/// field is read in step); the text has no bound. When the bytes end
/// inside the names or the text, the message holds what was there and is
/// not complete.
std::optional<PackedMessage> DecodePackedMessage(ByteReader& reader);

/// The stored-message header of a packed message: the names, the subject
/// and the date, the origin and destination nets and nodes and the
/// attribute word of the packed message; every other word 0.
StoredMessageHeader StoredHeaderOf(const PackedMessage& message);

/// The 190 bytes of a header; longer strings are cut to their field and
/// every field is zero-filled after its terminator.
std::string EncodeStoredMessageHeader(const StoredMessageHeader& header);
/// Decodes the first 190 bytes; none when fewer are given. A string field
/// without a NUL gives its first width - 1 bytes.
std::optional<StoredMessageHeader> DecodeStoredMessageHeader(std::string_view bytes);

}  // namespace kelpie
