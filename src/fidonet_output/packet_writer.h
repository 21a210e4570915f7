// Writing FidoNet packets into the inbound directories of the FidoNet mail
// processor (InMail for netmail, InNews for echomail). The packet format
// itself lives in core/fido_formats.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "core/area_map.h"
#include "core/fido_address.h"
#include "core/fido_formats.h"
#include "platform/atomic_file.h"
#include "platform/file.h"

namespace kelpie {

struct Gateway;
struct Settings;

/// What the packet writer keeps for a run (in the run context's module
/// state, PacketWriterStateOf).
struct PacketWriterState {
  /// The netmail packet name counter of MakeNetmailPacketName; starts at 0
  /// every run.
  std::int32_t netmailPacketCounter = 0;
  /// Where the terminator of each echomail packet appended to in this run
  /// stands (path to offset), so that only the first append walks it.
  std::map<std::string, std::int64_t> echomailPacketEnds;
};
PacketWriterState& PacketWriterStateOf(Gateway& gateway);

/// The header the gateway writes: origin FakeNode, the given destination,
/// the local time of `when`, the PacketPassword setting.
PacketHeader MakePacketHeader(const Settings& settings, const FidoAddress& destination,
                              std::int64_t when);

/// The packed-message date text of a calendar time in local time:
/// "%d %b %y  %H:%M:%S" with English month names (19 characters).
std::string FormatPackedMessageDate(std::int64_t calendarTime);
/// The date text of a SPLIT kludge line for a calendar time in local time:
/// "05 Mar 95 14:07:09" (one blank before the time, 18 characters).
std::string FormatSplitDate(std::int64_t calendarTime);

/// Writes the packet header for `destination`, dated now, at the current
/// position. False when the write failed.
[[nodiscard]] bool WritePacketHeader(std::FILE* file, const Gateway& gateway,
                                     const FidoAddress& destination);
/// Writes the packet terminator (two zero bytes). False when it failed.
[[nodiscard]] bool WritePacketEnd(std::FILE* file);

/// The next free netmail packet name "<directory>/0000%04x.<extension>":
/// the run's counter (PacketWriterState::netmailPacketCounter) is advanced until the
/// name does not exist (inside a SpoolListingScope: is not in its listing
/// of the directory). After ffff the counter starts again at 1. Empty when
/// all 65535 names are taken.
std::string MakeNetmailPacketName(Gateway& gateway, const std::string& directory,
                                  const std::string& extension);

/// The packet of an echo area, "<InNews>/1%07x.PKT" with the area number,
/// opened for the next packed message.
///
/// A new packet is written through an AtomicFile: it appears under its
/// name only when Finish() succeeds. An existing packet is opened in place
/// at its terminator (its header, and so its date, stays); when Finish()
/// fails, the terminator is put back at the old end and the file is cut
/// there, so the messages it had stay readable and the next message is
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

/// The packet of an echo area: "<InNews>/1%07x.PKT" with the area number.
std::string EchomailPacketPath(const Gateway& gateway, const AreaMapEntry& area);

/// Appends whole packed messages (`messages`: each a header, the names and
/// the text with its NUL, as EncodePackedMessage makes them) to the area's
/// packet, creating it with a header for ToNode when missing. The packet
/// holds its old messages and a terminator at every moment, also when the
/// run is killed in the middle:
/// - a new packet is written under a temporary name and renamed;
/// - in an existing packet the new bytes after the first two go behind the
///   old terminator, followed by a new one, and are synced; only then do
///   the first two bytes (the message type) replace the old terminator. A
///   reader meanwhile stops at the old terminator.
/// The first append of a run to a packet walks its messages to find the
/// terminator and cuts off what a killed run left behind it (or a message
/// cut short); later appends of the run go to the end they left.
/// While the run's deferred set is deferring (a news file being unpacked),
/// an existing packet stays open in the set: the messages of the whole
/// input go behind the old terminator and are published at the set's
/// flush, with one sync before and one after the message type replaces the
/// old terminator (the same two steps, once per input). A new packet is
/// still made whole at once.
/// False when the packet could not be opened or written, logged at level 0
/// ("fido: fail(create) %s", "fido: fail(append) %s"); the packet is then as
/// it was.
[[nodiscard]] bool AppendEchomailMessages(Gateway& gateway, const AreaMapEntry& area,
                                          std::string_view messages);

/// Opens the packet of the area. When it cannot be opened, logs
/// "fido: fail(append) %s" or "fido: fail(create) %s" at level 0 and
/// returns a packet that is not open.
EchomailPacket OpenEchomailPacket(Gateway& gateway, const AreaMapEntry& area);

}  // namespace kelpie
