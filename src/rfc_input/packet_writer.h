// Writing FidoNet packets into the inbound directories of the FidoNet mail
// processor (InMail for netmail, InNews for echomail).
//
// A packet file is a 58-byte PacketHeader (type 2+), zero or more packed
// messages, and the terminator, two zero bytes. A packed message is a
// 34-byte PackedMessageHeader followed by four NUL-terminated strings: the
// to-user name, the from-user name, the subject and the message text
// (lines ended by CR, kludge lines beginning with 0x01). All integers are
// 16-bit little-endian and are encoded field by field.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/area_map.h"
#include "core/fido_address.h"
#include "platform/atomic_file.h"
#include "platform/file.h"

namespace kelpie {

struct Gateway;
struct Settings;

inline constexpr std::size_t kPacketHeaderSize = 58;
inline constexpr std::size_t kPackedMessageHeaderSize = 34;
/// FidoNet bounds of the packed-message strings (terminator excluded).
inline constexpr std::size_t kPackedUserNameCapacity = 35;
inline constexpr std::size_t kPackedSubjectCapacity = 71;
/// The date field of a packed message, terminator included.
inline constexpr std::size_t kPackedDateSize = 20;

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

/// The 58 bytes of a packet header.
std::string EncodePacketHeader(const PacketHeader& header);
/// The 34 bytes of a packed-message header.
std::string EncodePackedMessageHeader(const PackedMessageHeader& header);
/// The to-user name, from-user name and subject as written after a packed-
/// message header: each cut at a NUL byte and to its FidoNet bound (35, 35
/// and 71 bytes), each followed by a NUL.
std::string EncodePackedMessageNames(std::string_view toUser, std::string_view fromUser, std::string_view subject);

/// The header the gateway writes: origin FakeNode, the given destination,
/// the local time of `when`, the PacketPassword setting.
PacketHeader MakePacketHeader(const Settings& settings, const FidoAddress& destination, std::int64_t when);

/// The packed-message date text of a calendar time in local time:
/// "%d %b %y  %H:%M:%S" with English month names (19 characters).
std::string FormatPackedMessageDate(std::int64_t calendarTime);
/// The date text of a SPLIT kludge line for the current local time:
/// "05 Mar 95 14:07:09" (one blank before the time, 18 characters).
std::string FormatSplitDate();
/// The same for a given calendar time.
std::string FormatSplitDate(std::int64_t calendarTime);

/// Writes the packet header for `destination`, dated now, at the current
/// position. False when the write failed.
[[nodiscard]] bool WritePacketHeader(std::FILE* file, const Gateway& gateway, const FidoAddress& destination);
/// Writes the packet terminator (two zero bytes). False when it failed.
[[nodiscard]] bool WritePacketEnd(std::FILE* file);

/// The next free netmail packet name "<directory>/0000%04x.<extension>":
/// the run's counter (Gateway::netmailPacketCounter) is advanced until the
/// name does not exist. After ffff the counter starts again at 1. Empty
/// when all 65535 names are taken.
std::string MakeNetmailPacketName(Gateway& gateway, const std::string& directory, const std::string& extension);

/// The packet of an echo area, "<InNews>/1%07x.PKT" with the area number,
/// opened for the next packed message.
///
/// A new packet is written through an AtomicFile: it appears under its
/// name only when Finish() succeeds. An existing packet is opened in place
/// at its terminator (its header, and so its date, stays); when Finish()
/// fails, the terminator is put back at the old end and the file is cut
/// there, so the messages it held stay readable and the next message is
/// appended right after them.
class EchomailPacket {
 public:
  EchomailPacket() = default;
  EchomailPacket(EchomailPacket&&) noexcept = default;
  EchomailPacket& operator=(EchomailPacket&& other) noexcept;
  /// A packet that was not finished is abandoned.
  ~EchomailPacket() { Abandon(); }

  bool IsOpen() const { return stream() != nullptr; }
  /// Where the packed messages go.
  std::FILE* stream() const { return appended_ ? appended_.get() : created_.stream(); }
  const std::string& path() const { return path_; }
  /// True when the packet existed and is being appended to.
  bool IsAppending() const { return static_cast<bool>(appended_); }
  /// Writes the terminator and closes the packet. False when anything
  /// written since opening failed: a new packet then does not appear, an
  /// existing one keeps its old messages and terminator.
  [[nodiscard]] bool Finish();
  /// Gives up the messages written since opening, as a failed Finish() does.
  void Abandon();

 private:
  friend EchomailPacket OpenEchomailPacket(Gateway& gateway, const AreaMapEntry& area);
  std::string path_;
  AtomicFile created_;
  FileHandle appended_;
  long oldEnd_ = 0;  // offset of the old terminator of an appended packet
};

/// Opens the packet of the area. When it cannot be opened, logs
/// "fido: fail(append) %s" or "fido: fail(create) %s" at level 0 and
/// returns a packet that is not open.
EchomailPacket OpenEchomailPacket(Gateway& gateway, const AreaMapEntry& area);

}  // namespace kelpie
