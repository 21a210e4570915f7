#include "fidonet_output/packet_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <optional>

#include "core/dates.h"
#include "core/gateway.h"
#include "core/packed_message_walk.h"
#include "core/settings.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/deferred_sync.h"
#include "platform/durable_io.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kelpie {
namespace {

constexpr std::uint16_t kLastNetmailCounter = 0xffff;

std::uint16_t Word(std::int16_t value) { return static_cast<std::uint16_t>(value); }

bool WriteBytes(std::FILE* file, std::string_view bytes) {
  return file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

PacketWriterState& PacketWriterStateOf(Gateway& gateway) {
  return gateway.moduleState.Get<PacketWriterState>();
}

PacketHeader MakePacketHeader(const Settings& settings, const FidoAddress& destination,
                              std::int64_t when) {
  std::tm fields = LocalTimeFields(when);
  PacketHeader h;
  const FidoAddress& origin = settings.FakeNode;
  h.originNode = Word(origin.node);
  h.destinationNode = Word(destination.node);
  h.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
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
  return FormatLocalDate(calendarTime, "%d %b %y  %H:%M:%S");
}

std::string FormatSplitDate(std::int64_t calendarTime) {
  return FormatLocalDate(calendarTime, "%d %b %y %H:%M:%S");
}

bool WritePacketHeader(std::FILE* file, const Gateway& gateway, const FidoAddress& destination) {
  return WriteBytes(file, EncodePacketHeader(MakePacketHeader(gateway.settings, destination,
                                                              gateway.clock.Now())));
}

bool WritePacketEnd(std::FILE* file) { return WriteBytes(file, kPacketTerminator); }

std::string MakeNetmailPacketName(Gateway& gateway, const std::string& directory,
                                  const std::string& extension) {
  for (std::int32_t tries = 0; tries < kLastNetmailCounter; ++tries) {
    std::int32_t& counter = PacketWriterStateOf(gateway).netmailPacketCounter;
    counter = (counter >= kLastNetmailCounter || counter < 0) ? 1 : counter + 1;
    std::string name = Format("0000%.4x.%s", static_cast<unsigned>(counter), extension.c_str());
    if (TakeFreeName(gateway, directory, name)) return directory + "/" + name;
  }
  return std::string();
}

EchomailPacket OpenEchomailPacket(Gateway& gateway, const AreaMapEntry& area) {
  EchomailPacket packet;
  packet.path_ = EchomailPacketPath(gateway, area);
  std::optional<std::int64_t> size = FileSize(packet.path_);
  // A packet too short to hold a header and a terminator holds no message:
  // it is written anew.
  if (FileExists(packet.path_) &&
      (!size || *size >= static_cast<std::int64_t>(kPacketHeaderSize + 2))) {
    packet.appended_ = OpenFile(packet.path_, "r+b");
    if (!packet.appended_ || std::fseek(packet.appended_.get(), 0, SEEK_END) != 0) {
      gateway.log(0, "fido: fail(append) %s", packet.path_.c_str());
      packet.appended_.reset();
      return packet;
    }
    long length = std::ftell(packet.appended_.get());
    packet.oldEnd_ = length - 2;
    if (length < 2 || std::fseek(packet.appended_.get(), packet.oldEnd_, SEEK_SET) != 0) {
      gateway.log(0, "fido: fail(append) %s", packet.path_.c_str());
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
    bool ok = WritePacketEnd(file) && std::fflush(file) == 0 && !std::ferror(file);
    if (!ok) {
      Abandon();
      return false;
    }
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

void EchomailPacket::Abandon() {
  if (appended_) {
    // Put the terminator back at the old end and cut off what was written
    // after it: the next message appended goes right after the old ones.
    std::FILE* file = appended_.get();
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

// Appending echomail so that a kill at any moment leaves a whole packet.

std::string EchomailPacketPath(const Gateway& gateway, const AreaMapEntry& area) {
  return Format("%s/1%.7x.PKT", gateway.settings.InNews.c_str(),
                static_cast<unsigned>(area.areaNumber));
}

namespace {

// The offset of the packet's terminator: the end of its last whole message.
// What follows it (the start of an append a kill cut short, or a message
// without its end) is not part of the packet.
std::int64_t FindPacketEnd(std::string_view packet) {
  PackedMessageWalk walk(packet);
  PackedMessage message;
  while (walk.Next(message)) {
  }
  return static_cast<std::int64_t>(walk.position());
}

bool WriteAt(int fd, std::int64_t offset, std::string_view bytes) {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0 && WriteAll(fd, bytes);
}

// Makes the packet end with a terminator at `end`: nothing after it.
bool EndPacketAt(int fd, std::int64_t end) {
  return WriteAt(fd, end, kPacketTerminator) && ::ftruncate(fd, static_cast<off_t>(end) + 2) == 0 &&
         SyncFile(fd);
}

bool CreateEchomailPacket(Gateway& gateway, const std::string& path, std::string_view messages,
                          bool replace) {
  AtomicFile out(path, replace ? CommitMode::kReplace : CommitMode::kNewName);
  std::string bytes = EncodePacketHeader(
      MakePacketHeader(gateway.settings, gateway.settings.ToNode, gateway.clock.Now()));
  bytes.append(messages);
  bytes.append(kPacketTerminator);
  if (!out.IsOpen() || !out.Write(bytes) || !out.Commit()) {
    gateway.log(0, "fido: fail(create) %s", path.c_str());
    return false;
  }
  PacketWriterStateOf(gateway).echomailPacketEnds[path] =
      static_cast<std::int64_t>(bytes.size()) - 2;
  return true;
}

// Opens the existing packet for writing and finds its terminator: the end
// left by this run's last append when the file still ends there, otherwise
// by walking its messages (a killed run's leftovers behind it are cut off).
// False (logged) when it can't be opened or read; the descriptor is then
// closed.
bool OpenPacketAtEnd(Gateway& gateway, const std::string& path, int& fd, std::int64_t& end) {
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    gateway.log(0, "fido: fail(append) %s", path.c_str());
    return false;
  }
  auto fail = [&] {
    ::close(fd);
    fd = -1;
    gateway.log(0, "fido: fail(append) %s", path.c_str());
    PacketWriterStateOf(gateway).echomailPacketEnds.erase(path);
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail();
  std::int64_t length = static_cast<std::int64_t>(st.st_size);
  auto known = PacketWriterStateOf(gateway).echomailPacketEnds.find(path);
  if (known != PacketWriterStateOf(gateway).echomailPacketEnds.end() &&
      known->second + 2 == length) {
    end = known->second;
    return true;
  }
  WholeFile packet = ReadWholeFile(path, {.kinds = FileKinds::kAny});
  if (!packet.read()) return fail();
  end = FindPacketEnd(packet.bytes);
  bool terminated = static_cast<std::int64_t>(packet.bytes.size()) >= end + 2 &&
                    packet.bytes.compare(end, 2, kPacketTerminator) == 0;
  if ((!terminated || length != end + 2) && !EndPacketAt(fd, end)) return fail();
  return true;
}

// A packet appended to in a unit of work (or at once outside one), held in
// the run's set and written through its append primitive
// (AppendFile: gathered, written in blocks, cut back to the last
// commit when a write fails).
//
// An existing packet: the messages go behind its terminator, all but the
// first message type; a reader, and the walk at the start of a later run,
// stops at the old terminator meanwhile. The commit's first step appends
// the new terminator, and once those bytes are durable its second step
// (Publish) puts the first message type over the old terminator, synced
// again before the commit holds: at every moment the packet is whole, with
// or without the messages since the last commit (the journal recorded it
// before its first change).
//
// A new packet (StartNew) is written whole under its temporary name, the
// header, the messages and the terminator, and takes its name at the
// commit: no reader sees it before, and the journal needs no record of it.
// After that it is an existing packet.
class HeldEchomailPacket final : public HeldFile {
 public:
  HeldEchomailPacket(std::map<std::string, std::int64_t>& ends, std::string path, int fd,
                     std::int64_t end)
      : ends_(ends), path_(std::move(path)), fd_(fd), committedEnd_(end) {}
  HeldEchomailPacket(const HeldEchomailPacket&) = delete;
  HeldEchomailPacket& operator=(const HeldEchomailPacket&) = delete;
  ~HeldEchomailPacket() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens the bytes behind the terminator (the packet ends there).
  bool Open() {
    if (behind_.OpenHeld(path_)) return true;
    error_ = behind_.error();
    return false;
  }
  // A packet not there yet: opened under its temporary name with `header`.
  bool StartNew(std::string_view header) {
    fresh_ = true;
    if (Open() && behind_.Append(header)) return true;
    error_ = behind_.error();
    return false;
  }
  // Takes the messages (at least two bytes) behind those taken before.
  bool Append(std::string_view messages) {
    bool first = !fresh_ && firstType_.empty();
    if (first) firstType_ = std::string(messages.substr(0, 2));
    unended_ = true;
    if (behind_.Append(first ? messages.substr(2) : messages)) return true;
    error_ = behind_.error();
    return false;
  }
  bool Flush() override {
    if (!WriteOut()) return false;
    if (fresh_) {
      // Synced and named at once.
      if (!behind_.Flush()) {
        error_ = behind_.error();
        return false;
      }
      Synced();
      return Named();
    }
    if (behind_.HasUnsynced() && !SyncFile(fd_)) {
      error_ = errno != 0 ? errno : EIO;
      Rollback();
      return false;
    }
    switch (Publish()) {
      case PublishStep::kNone:
        break;
      case PublishStep::kWritten:
        if (!SyncFile(fd_)) {
          error_ = errno != 0 ? errno : EIO;
          Rollback();
          return false;
        }
        break;
      case PublishStep::kFailed:
        return false;
    }
    Synced();
    return true;
  }
  // The messages and the new terminator are written out.
  bool WriteOut() override {
    if (unended_ || fresh_) {
      typeToPublish_ = std::move(firstType_);
      firstType_.clear();
      if (!behind_.Append(kPacketTerminator)) {
        error_ = behind_.error();
        typeToPublish_.clear();
        return false;
      }
      unended_ = false;
    }
    if (behind_.WriteOut()) return true;
    error_ = behind_.error();
    typeToPublish_.clear();
    return false;
  }
  bool HasUnsynced() const override { return behind_.HasUnsynced(); }
  // Once they are durable, the first message type goes over the old
  // terminator: a reader then sees them.
  PublishStep Publish() override {
    if (typeToPublish_.empty()) return PublishStep::kNone;
    published_ = true;
    if (WriteAt(fd_, committedEnd_, typeToPublish_)) return PublishStep::kWritten;
    error_ = errno != 0 ? errno : EIO;
    Rollback();
    return PublishStep::kFailed;
  }
  void Synced() override {
    behind_.Synced();
    typeToPublish_.clear();
    published_ = false;
    committedEnd_ = behind_.length() - 2;
    ends_[path_] = committedEnd_;
  }
  // The messages since the last commit go; the old terminator, overwritten
  // only by a commit's second step, is put back (the set then drops the
  // packet). A new packet goes whole.
  void Rollback() override {
    if (published_) {
      (void)EndPacketAt(fd_, committedEnd_);
      ends_.erase(path_);
      published_ = false;
    }
    behind_.Rollback();
    if (fresh_) ends_.erase(path_);
    firstType_.clear();
    typeToPublish_.clear();
    unended_ = false;
  }
  const std::string& dataPath() const override { return behind_.dataPath(); }
  const std::string* WaitingName() const override { return behind_.WaitingName(); }
  // A new packet has its name: later appends take the two steps.
  bool Named() override {
    if (!fresh_) return true;
    (void)behind_.Named();
    fresh_ = false;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    return fd_ >= 0;
  }
  void SetBeforeWrite(std::function<bool()> hook) override { behind_.SetBeforeWrite(hook); }
  const std::string& path() const override { return path_; }
  int error() const override { return error_; }

 private:
  std::map<std::string, std::int64_t>& ends_;
  std::string path_;
  int fd_;                     // for the message type over the terminator
  std::int64_t committedEnd_;  // the offset of the terminator readers see
  AppendFile behind_;          // the bytes behind it
  std::string firstType_;      // the first message type since the last commit
  std::string typeToPublish_;  // written out, to go over the old terminator
  bool fresh_ = false;         // a new packet, written under its temporary name
  bool unended_ = false;       // messages taken since the last terminator
  bool published_ = false;     // the old terminator is overwritten, not yet synced
  int error_ = 0;
};

// Opens the existing packet at its end (see OpenPacketAtEnd) as a held
// packet; null (logged) when it can't be.
std::unique_ptr<HeldEchomailPacket> OpenHeldPacket(Gateway& gateway, const std::string& path) {
  int fd = -1;
  std::int64_t end = 0;
  if (!OpenPacketAtEnd(gateway, path, fd, end)) return nullptr;
  auto packet = std::make_unique<HeldEchomailPacket>(
      PacketWriterStateOf(gateway).echomailPacketEnds, path, fd, end);
  if (packet->Open()) return packet;
  gateway.log(0, "fido: fail(append) %s", path.c_str());
  return nullptr;
}

bool AppendHeldEchomailMessages(Gateway& gateway, const std::string& path,
                                std::string_view messages) {
  DeferredSyncSet& set = gateway.deferredSync;
  auto* packet = dynamic_cast<HeldEchomailPacket*>(set.Find(path));
  if (packet == nullptr) {
    // Recorded as it is once open: without what a killed run left behind
    // its terminator.
    std::unique_ptr<HeldEchomailPacket> opened = OpenHeldPacket(gateway, path);
    if (!opened) return false;
    if (!set.WillChange(path)) {
      gateway.log(0, "fido: fail(append) %s", path.c_str());
      return false;
    }
    packet = opened.get();
    set.Add(std::move(opened));
  }
  if (!packet->Append(messages)) {
    gateway.log(0, "fido: fail(append) %s", path.c_str());
    return false;
  }
  return true;
}

// A new packet held in the unit with its first messages; false (logged)
// when it can't be written.
bool StartHeldPacket(Gateway& gateway, const std::string& path, std::string_view messages) {
  auto packet = std::make_unique<HeldEchomailPacket>(
      PacketWriterStateOf(gateway).echomailPacketEnds, path, -1, 0);
  std::string header = EncodePacketHeader(
      MakePacketHeader(gateway.settings, gateway.settings.ToNode, gateway.clock.Now()));
  if (!packet->StartNew(header)) {
    gateway.log(0, "fido: fail(create) %s", path.c_str());
    return false;
  }
  HeldEchomailPacket& held =
      static_cast<HeldEchomailPacket&>(gateway.deferredSync.Add(std::move(packet)));
  if (held.Append(messages)) return true;
  gateway.log(0, "fido: fail(create) %s", path.c_str());
  return false;
}

}  // namespace

bool AppendEchomailMessages(Gateway& gateway, const AreaMapEntry& area, std::string_view messages) {
  std::string path = EchomailPacketPath(gateway, area);
  DeferredSyncSet& set = gateway.deferredSync;
  if (set.Deferring() && set.Find(path) != nullptr)
    return messages.size() < 2 || AppendHeldEchomailMessages(gateway, path, messages);
  // A packet held open by deferred appends is made durable and closed first.
  if (!set.Deferring() && !set.Close(path)) {
    gateway.log(0, "fido: fail(append) %s", path.c_str());
    return false;
  }
  std::optional<std::int64_t> size = FileSize(path);
  constexpr std::int64_t kEmptyPacket = static_cast<std::int64_t>(kPacketHeaderSize) + 2;
  // In a unit of work a new packet is written under its temporary name and
  // named by the commit.
  if (!size && set.Deferring() && !FileExists(path))
    return StartHeldPacket(gateway, path, messages);
  if (!FileExists(path) || (size && *size < kEmptyPacket)) {
    // A packet too short for a header and a terminator holds no message.
    // A new packet outside a unit appears whole under its name at once (in
    // a unit one too short is replaced so, recorded first, so that giving
    // the input's work up removes it); the later appends of the run are
    // deferred.
    if (!set.WillChange(path) || !set.MakeRecordsDurable()) {
      gateway.log(0, "fido: fail(create) %s", path.c_str());
      return false;
    }
    return CreateEchomailPacket(gateway, path, messages, FileExists(path));
  }
  if (messages.size() < 2) return true;
  if (set.Deferring()) return AppendHeldEchomailMessages(gateway, path, messages);
  // Outside a unit of work the same two steps are made at once.
  std::unique_ptr<HeldEchomailPacket> packet = OpenHeldPacket(gateway, path);
  if (!packet) return false;
  if (!packet->Append(messages) || !packet->Flush()) {
    gateway.log(0, "fido: fail(append) %s", path.c_str());
    PacketWriterStateOf(gateway).echomailPacketEnds.erase(path);
    return false;
  }
  return true;
}

}  // namespace kelpie
