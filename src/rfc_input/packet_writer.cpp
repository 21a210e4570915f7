/*
 * Creates FidoNet packet files and keeps them well formed while messages are added. Netmail gets a
 * fresh packet name per call, while an echo area has one packet that is extended as long as it
 * exists. OpenEchomailPacket positions the stream where the next message belongs, the caller
 * writes through that stream, and Finish adds the terminator and closes the file. Whatever is not
 * finished is undone by Abandon, which the destructor also calls.
 */
#include "rfc_input/packet_writer.h"

#include <ctime>
#include <optional>

#include "core/dates.h"
#include "core/gateway.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

constexpr std::uint16_t kLastNetmailCounter = 0xffff;

// Keeps the bit pattern, so -1 is stored as 65535.
std::uint16_t Word(std::int16_t value) { return static_cast<std::uint16_t>(value); }

// A null stream counts as a failed write. Success may only mean that the bytes reached the
// stream's buffer.
bool WriteBytes(std::FILE* file, std::string_view bytes) {
  return file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

PacketHeader MakePacketHeader(const Settings& settings, const FidoAddress& destination, std::int64_t when) {
  std::tm fields = LocalTimeFields(when);
  PacketHeader h;
  const FidoAddress& origin = settings.FakeNode;
  h.originNode = Word(origin.node);
  h.destinationNode = Word(destination.node);
  h.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
  // Not raised by one, unlike the year's offset: March 1995 is stored as month 2, year 1995.
  h.month = static_cast<std::uint16_t>(fields.tm_mon);
  h.day = static_cast<std::uint16_t>(fields.tm_mday);
  h.hour = static_cast<std::uint16_t>(fields.tm_hour);
  h.minute = static_cast<std::uint16_t>(fields.tm_min);
  h.second = static_cast<std::uint16_t>(fields.tm_sec);
  h.originNet = Word(origin.net);
  h.destinationNet = Word(destination.net);
  h.password = CutToCapacity(settings.PacketPassword, kPacketPasswordSize);
  h.originZoneCopy = Word(origin.zone);
  h.destinationZoneCopy = Word(destination.zone);
  h.originZone = Word(origin.zone);
  h.destinationZone = Word(destination.zone);
  h.originPoint = Word(origin.point);
  h.destinationPoint = Word(destination.point);
  return h;
}

std::string FormatPackedMessageDate(std::int64_t calendarTime) {
  // The two blanks make 19 characters, which with the NUL exactly fill the 20-byte date field.
  return FormatLocalDate(calendarTime, "%d %b %y  %H:%M:%S");
}

std::string FormatSplitDate(std::int64_t calendarTime) { return FormatLocalDate(calendarTime, "%d %b %y %H:%M:%S"); }

bool WritePacketHeader(std::FILE* file, const Gateway& gateway, const FidoAddress& destination) {
  return WriteBytes(file, EncodePacketHeader(MakePacketHeader(gateway.settings, destination, gateway.clock.Now())));
}

bool WritePacketEnd(std::FILE* file) { return WriteBytes(file, kPacketTerminator); }

std::string MakeNetmailPacketName(Gateway& gateway, const std::string& directory, const std::string& extension) {
  // 65535 tries visit each counter value from 1 to ffff once, wherever the counter stands.
  for (std::int32_t tries = 0; tries < kLastNetmailCounter; ++tries) {
    std::int32_t& counter = gateway.netmailPacketCounter;
    // The counter advances even when the name is free, so a second call gets another name although
    // the first packet is not on disk yet. From 00fe it goes to 00ff, giving "000000ff".
    counter = (counter >= kLastNetmailCounter || counter < 0) ? 1 : counter + 1;
    std::string name = Format("%s/0000%.4x.%s", directory.c_str(), static_cast<unsigned>(counter), extension.c_str());
    if (!FileExists(name)) return name;
  }
  return std::string();
}

EchomailPacket OpenEchomailPacket(Gateway& gateway, const AreaMapEntry& area) {
  EchomailPacket packet;
  // Area number 42 gives "1000002a.PKT".
  packet.path_ = Format("%s/1%.7x.PKT", gateway.settings.InNews.c_str(), static_cast<unsigned>(area.areaNumber));
  // A packet that exists but whose size cannot be read is treated as one to append to, so its
  // messages are not overwritten.
  std::optional<std::int64_t> size = FileSize(packet.path_);
  // A packet too short to hold a header and a terminator holds no message:
  // it is written anew.
  if (FileExists(packet.path_) && (!size || *size >= static_cast<std::int64_t>(kPacketHeaderSize + 2))) {
    // "r+b" keeps the contents and allows writing over the terminator; "ab" would force every
    // write to the end.
    packet.appended_ = OpenFile(packet.path_, "r+b");
    if (!packet.appended_ || std::fseek(packet.appended_.get(), 0, SEEK_END) != 0) {
      gateway.log(0, "fido: fail(append) %s", packet.path_.c_str());
      packet.appended_.reset();
      return packet;
    }
    long length = std::ftell(packet.appended_.get());
    // In a packet of 300 bytes the next message starts at 298, over the old terminator. A failed
    // ftell gives -1 and is caught by the length test below.
    packet.oldEnd_ = length - 2;
    if (length < 2 || std::fseek(packet.appended_.get(), packet.oldEnd_, SEEK_SET) != 0) {
      gateway.log(0, "fido: fail(append) %s", packet.path_.c_str());
      // Nothing has been written yet, so closing is enough and the old terminator is intact.
      packet.appended_.reset();
    }
    return packet;
  }
  if (!packet.created_.Open(packet.path_) ||
      !WritePacketHeader(packet.created_.stream(), gateway, gateway.settings.ToNode)) {
    gateway.log(0, "fido: fail(create) %s", packet.path_.c_str());
    packet.created_.Discard();
  }
  return packet;
}

bool EchomailPacket::Finish() {
  if (appended_) {
    std::FILE* file = appended_.get();
    // The flush brings out write errors while the file is still open and can be restored; ferror
    // also catches failed writes made earlier through stream().
    bool ok = WritePacketEnd(file) && std::fflush(file) == 0 && !std::ferror(file);
    if (!ok) {
      Abandon();
      return false;
    }
    // Releasing the handle makes the result of fclose visible and leaves appended_ empty, so the
    // destructor's Abandon does not cut off the new messages.
    std::FILE* raw = appended_.release();
    return std::fclose(raw) == 0;
  }
  if (!created_.IsOpen()) return false;
  if (!WritePacketEnd(created_.stream())) {
    created_.Discard();
    return false;
  }
  return created_.Commit();
}

// The packet held so far is abandoned first; without the self test, assigning a packet to itself
// would drop its own messages.
EchomailPacket& EchomailPacket::operator=(EchomailPacket&& other) noexcept {
  if (this != &other) {
    Abandon();
    path_ = std::move(other.path_);
    created_ = std::move(other.created_);
    appended_ = std::move(other.appended_);
    oldEnd_ = other.oldEnd_;
  }
  return *this;
}

// Does nothing to an appended packet once Finish has released it. Otherwise, with an old end of
// 298, the terminator goes to 298 and the file is cut to 300 bytes.
void EchomailPacket::Abandon() {
  if (appended_) {
    // Put the terminator back at the old end and cut off what was written
    // after it: the next message appended goes right after the old ones.
    std::FILE* file = appended_.get();
    // A failed write leaves the error flag set; it is cleared before the same stream is used for
    // the repair.
    std::clearerr(file);
    if (std::fseek(file, oldEnd_, SEEK_SET) == 0) {
      (void)WritePacketEnd(file);
      (void)TruncateOpenFile(file, static_cast<std::int64_t>(oldEnd_) + 2);
    }
    appended_.reset();
    return;
  }
  created_.Discard();
}

}  // namespace kelpie
