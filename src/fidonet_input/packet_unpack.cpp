#include "fidonet_input/packet_unpack.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_codec.h"
#include "core/failed_runs.h"
#include "core/fido_address.h"
#include "core/fido_formats.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/mail_file.h"
#include "core/packed_message_walk.h"
#include "core/scratch_names.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "fidonet_input/echomail_to_news.h"
#include "fidonet_input/file_attach.h"
#include "fidonet_input/netmail_message.h"
#include "fidonet_input/netmail_to_rfc.h"
#include "mail/mail_delivery.h"
#include "news/message_id_history.h"
#include "news/news_unpack.h"
#include "platform/atomic_file.h"
#include "platform/confined_path.h"
#include "platform/deferred_sync.h"
#include "platform/dir_list.h"
#include "platform/directory.h"
#include "platform/durable_io.h"
#include "platform/fs.h"
#include "platform/private_directory.h"
#include "platform/regular_file.h"
#include "platform/spawn.h"

namespace kelpie {
namespace {

// The longest line of a packed text that is carried over in one piece
// (the 8192-byte line buffer, terminator included); a longer line is
// carried over in pieces of this many bytes, each ended by CR.
constexpr std::size_t kPacketLineLimit = 8191;

// The counts of the runs in a row each bundle failed.
constexpr HomeFile kBundleFailures = HomeFile::kBundleFailures;
// The largest bundle list and mark read (files of the gateway's own).
constexpr std::int64_t kBundleListLimit = 1 << 20;
constexpr std::int64_t kMarkLimit = 1 << 16;
// The longest packet name taken from an archive.
constexpr std::size_t kPacketNameLimit = 64;
// Lines naming what was removed from one archive, before one line for the
// rest.
constexpr int kRemovedLinesShown = 20;

std::string SplitDirectory(const Gateway& gateway) {
  return gateway.settings.Tempdir + "/" + kSplitDirectory;
}

std::string UnpackDirectory(const Gateway& gateway) {
  return gateway.settings.Tempdir + "/" + kUnpackDirectory;
}

std::int64_t PacketSizeBound(const Gateway& gateway) {
  return gateway.settings.MaxPacketSize < 1 ? 1 : gateway.settings.MaxPacketSize;
}

// A packet name as an archive may give it: letters, digits, ".", "_" and
// "-", beginning with a letter or digit, ending in ".PKT" (any case).
bool IsPlainPacketName(std::string_view name) {
  if (name.size() < 5 || name.size() > kPacketNameLimit) return false;
  if (!EqualsNoCase(name.substr(name.size() - 4), ".PKT")) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path of a file in the spool root (the working directory of a run).
std::string SpoolRootPath(const Gateway& gateway, const std::string& name) {
  std::string root = SpoolRoot(gateway);
  return root.empty() ? name : root + "/" + name;
}

// The stored text of a packed text: every line followed by CR (the line
// after the last CR too), lines longer than kPacketLineLimit in pieces,
// then the NUL. An empty text is one empty line.
std::string StoredText(std::string_view text) {
  std::string stored;
  stored.reserve(text.size() + 2);
  if (text.size() <= kPacketLineLimit) {
    // No line can be longer than the limit: the text as it is.
    stored.assign(text);
    if (text.empty() || text.back() != '\r') stored.push_back('\r');
    stored.push_back('\0');
    return stored;
  }
  std::size_t start = 0;
  do {
    std::size_t end = text.find('\r', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    do {
      std::string_view piece = line.substr(0, kPacketLineLimit);
      stored.append(piece);
      stored.push_back('\r');
      line.remove_prefix(piece.size());
    } while (!line.empty());
    start = end + 1;
  } while (start < text.size());
  stored.push_back('\0');
  return stored;
}

// A packed message is echomail when its text begins with the AREA line.
bool IsEchomail(const PackedMessage& message) {
  return std::string_view(message.text).starts_with("AREA:");
}

// PacketPassword against the packet's: case-blind, over the 8 bytes,
// trailing NULs ignored. An empty setting takes every packet.
bool PasswordMatches(const Gateway& gateway, const PacketHeader& header) {
  const std::string& password = gateway.settings.PacketPassword;
  if (password.empty()) return true;
  return EqualsNoCase(CutToCapacity(header.password, kPacketPasswordSize),
                      CutToCapacity(password, kPacketPasswordSize));
}

// Renames a file aside to "<name without .PKT>.bad" (or ".bad<n>" when
// that is taken), in its own directory or in `directory`; never over
// another file. The new path, or empty when it could not be renamed.
std::string SetAside(const std::string& path, const std::string& directory = std::string()) {
  std::string base = path;
  if (base.size() > 4 && EqualsNoCase(std::string_view(base).substr(base.size() - 4), ".PKT"))
    base.resize(base.size() - 4);
  base += ".bad";
  if (directory == ".")
    base = BaseName(base);
  else if (!directory.empty())
    base = directory + "/" + BaseName(base);
  std::string target = base;
  for (int n = 1; FileExists(target) && n < 1000; ++n) target = base + std::to_string(n);
  if (FileExists(target) || !MoveFile(path, target, CommitMode::kNewName)) return std::string();
  return target;
}

Outcome SetPacketAside(Gateway& gateway, const std::string& packetPath, const std::string& reason) {
  // A packet of an archive leaves the private directory, which is emptied
  // before the next archive, for the spool root.
  std::string directory;
  if (DirectoryOf(packetPath) == UnpackDirectory(gateway)) {
    directory = SpoolRoot(gateway);
    if (directory.empty()) directory = ".";
  }
  std::string aside = SetAside(packetPath, directory);
  if (aside.empty()) {
    gateway.log(0, "kelpie: packet %s %s, and it cannot be set aside", LogText(packetPath).c_str(),
                reason.c_str());
    return Outcome::kTryAgainLater;
  }
  gateway.log(0, "kelpie: packet %s %s, set aside as %s", LogText(packetPath).c_str(),
              reason.c_str(), LogText(aside).c_str());
  return Outcome::kSetAside;
}

// The packed messages of a whole packet, or the reason it is malformed.
struct ReadPacket {
  std::vector<PackedMessage> messages;
  std::string fault;
  std::size_t trailingBytes = 0;  // bytes after the terminator
};

ReadPacket ReadPackedMessages(std::string_view bytes) {
  ReadPacket packet;
  PackedMessageWalk walk(bytes);
  PackedMessage message;
  while (walk.Next(message)) {
    if (walk.end() == PacketWalkEnd::kCutMessage) break;
    packet.messages.push_back(std::move(message));
  }
  if (walk.end() == PacketWalkEnd::kCutHeader)
    packet.fault = Format("is cut inside the message header at offset %zu", walk.messageOffset());
  else if (walk.end() == PacketWalkEnd::kCutMessage)
    packet.fault = Format("ends inside the message at offset %zu", walk.messageOffset());
  else if (!walk.HasTerminator())
    packet.fault = "has no terminator";
  else
    packet.trailingBytes = walk.TrailingBytes();
  return packet;
}

// The path of a packet as SplitPacket is given it: a plain packet name in
// the spool root or in the unpack directory, and no link.
bool IsSplitPacketPath(const Gateway& gateway, const std::string& path) {
  std::string name = BaseName(path);
  if (!IsPlainPacketName(name)) return false;
  if (path != SpoolRootPath(gateway, name) && path != UnpackDirectory(gateway) + "/" + name)
    return false;
  std::string root = SpoolRoot(gateway);
  return IsConfinedPath(path, {root.empty() ? "." : root, UnpackDirectory(gateway)});
}

// Takes the files of Tempdir/split into Tempdir (a split that reached its
// "complete" mark), or removes them (one that did not).
void RecoverSplit(Gateway& gateway) {
  const std::string dir = SplitDirectory(gateway);
  if (!IsDirectory(dir)) return;
  const std::string mark = dir + "/" + kCompleteMark;
  std::vector<DirEntry> files = ListDirectory(dir, "*");
  if (files.empty()) return;
  if (!FileExists(mark)) {
    for (const DirEntry& file : files) {
      if (!RemoveFile(dir + "/" + file.name))
        gateway.log(0, "kelpie: failed to remove %s/%s of an unfinished split", dir.c_str(),
                    file.name.c_str());
    }
    gateway.log(0, "kelpie: removed the stored messages of an unfinished packet split");
    return;
  }
  // The mark names the packet; it may still be there when the run was
  // killed right after writing the mark. Only a packet of the spool root or
  // of the unpack directory is removed.
  WholeFile markText = ReadWholeFile(mark, {.limit = kMarkLimit, .links = LinkRule::kNoFollow});
  std::optional<std::string> packet;
  if (markText.status == RegularFileStatus::kOpened) packet = markText.bytes;
  if (packet && !packet->empty() && !IsSplitPacketPath(gateway, *packet)) {
    gateway.log(0, "kelpie: %s names %s, no packet of the spool root or of %s; not removed",
                mark.c_str(), LogText(*packet).c_str(), UnpackDirectory(gateway).c_str());
  } else if (packet && !packet->empty() && FileExists(*packet) && !RemoveFile(*packet)) {
    gateway.log(0, "kelpie: failed to remove packet %s", packet->c_str());
    return;
  }
  for (const DirEntry& file : files) {
    if (file.name == kCompleteMark) continue;
    std::string target = gateway.settings.Tempdir + "/" + file.name;
    if (FileExists(target)) {
      std::string_view prefix = std::string_view(file.name).substr(0, 4);
      target = MakeUniqueFileName(gateway, gateway.settings.Tempdir, prefix, "msg");
    }
    if (!MoveFile(dir + "/" + file.name, target)) {
      gateway.log(0, "kelpie: failed to move %s/%s to %s", dir.c_str(), file.name.c_str(),
                  target.c_str());
      return;
    }
  }
  if (!RemoveFile(mark)) gateway.log(0, "kelpie: failed to remove %s", mark.c_str());
  gateway.log(1, "kelpie: finished the packet split of %s", packet ? packet->c_str() : "?");
}

}  // namespace

namespace {

// Reads the packet whole and checks it; none when it was set aside or could
// not be read (`outcome` then tells which).
std::optional<ReadPacket> ReadCheckedPacket(Gateway& gateway, const std::string& packetPath,
                                            Outcome& outcome) {
  outcome = Outcome::kTryAgainLater;
  // A packet is a regular file of at most MaxPacketSize bytes, never a link.
  WholeFile file =
      ReadWholeFile(packetPath, {.limit = PacketSizeBound(gateway), .links = LinkRule::kNoFollow});
  if (file.status == RegularFileStatus::kNotRegular ||
      file.status == RegularFileStatus::kTooLarge) {
    outcome = SetPacketAside(gateway, packetPath,
                             RegularFileProblem(file.status, PacketSizeBound(gateway), file.error));
    return std::nullopt;
  }
  if (file.status != RegularFileStatus::kOpened) {
    gateway.log(0, "kelpie: failed to open %s", LogText(packetPath).c_str());
    return std::nullopt;
  }
  std::optional<std::string> bytes = std::move(file.bytes);
  std::optional<PacketHeader> header = DecodePacketHeader(*bytes);
  if (!header) {
    outcome = SetPacketAside(gateway, packetPath,
                             Format("has a short header (%zu bytes)", bytes->size()));
    return std::nullopt;
  }
  FidoAddress origin = PacketOrigin(*header);
  FidoAddress destination = PacketDestination(*header);
  gateway.log(1, "fido: packet ORG(%d:%d/%d.%d), DST(%d:%d/%d.%d)", origin.zone, origin.net,
              origin.node, origin.point, destination.zone, destination.net, destination.node,
              destination.point);
  if (!PasswordMatches(gateway, *header)) {
    outcome =
        SetPacketAside(gateway, packetPath,
                       Format("from %s has a wrong password", FormatFidoAddress(origin).c_str()));
    return std::nullopt;
  }
  ReadPacket packet = ReadPackedMessages(*bytes);
  if (!packet.fault.empty()) {
    outcome = SetPacketAside(gateway, packetPath, packet.fault);
    return std::nullopt;
  }
  if (packet.trailingBytes > 0)
    gateway.log(0, "kelpie: packet %s has %zu bytes after its terminator, not read",
                LogText(packetPath).c_str(), packet.trailingBytes);
  return packet;
}

// One message of a packet (or a stored message of Tempdir) in memory: its
// stored-message header and the text that follows it (the text and its
// NUL), and the name its log lines give.
struct InboundMessage {
  std::optional<StoredMessageHeader> header;  // none: shorter than a header
  std::string text;                           // all the bytes of one shorter than a header
  std::string name;

  // The bytes its stored-message file holds.
  std::string Stored() const { return header ? EncodeStoredMessageHeader(*header) + text : text; }
};

// A stored message of Tempdir, read whole.
InboundMessage InboundOfStored(std::string bytes, const std::string& name) {
  InboundMessage inbound{DecodeStoredMessageHeader(bytes), std::move(bytes), name};
  if (inbound.header) inbound.text.erase(0, kStoredHeaderSize);
  return inbound;
}

// The packet's message at `index` in its stored form; `packetName` is the
// packet's path as log lines give it.
InboundMessage InboundOf(const std::string& packetName, const PackedMessage& message,
                         std::size_t index) {
  std::string name = "message ";
  name.reserve(name.size() + 24 + packetName.size());
  name += std::to_string(index + 1);
  name += " of ";
  name += packetName;
  return {StoredHeaderOf(message), StoredText(message.text), std::move(name)};
}

// Writes a stored message whole into its new `path`, which it takes at the
// commit of the unit (at once outside one). False (logged) when it could
// not be written.
bool WriteStoredMessage(Gateway& gateway, const std::string& path, std::string_view stored) {
  AtomicFile file(path);
  if (file.IsOpen() && file.Write(stored) && gateway.deferredSync.Commit(file)) return true;
  gateway.log(0, "kelpie: failed to write %s", path.c_str());
  return false;
}

}  // namespace

Outcome SplitPacket(Gateway& gateway, const std::string& packetPath) {
  Outcome outcome;
  std::optional<ReadPacket> packet = ReadCheckedPacket(gateway, packetPath, outcome);
  if (!packet) return outcome;
  // One unit of work: the stored messages take their names in Tempdir, and
  // the packet goes, at its commit.
  DeferredSyncSet& unit = gateway.deferredSync;
  const std::string packetName = LogText(packetPath);
  bool gathered = true;
  {
    DeferredSyncScope scope(unit);
    for (std::size_t i = 0; gathered && i < packet->messages.size(); ++i) {
      const PackedMessage& message = packet->messages[i];
      std::string path = MakeUniqueFileName(gateway, gateway.settings.Tempdir,
                                            IsEchomail(message) ? "echo" : "netm", "msg");
      gathered = WriteStoredMessage(gateway, path, InboundOf(packetName, message, i).Stored());
      if (gathered)
        gateway.log(1, "fido: unpacked %s -> %s (%d/%d)", LogText(packetPath).c_str(), path.c_str(),
                    static_cast<std::int16_t>(message.header.originNet),
                    static_cast<std::int16_t>(message.header.originNode));
    }
    gathered = gathered && unit.RemoveAfterCommit(packetPath);
  }
  if (gathered && unit.Flush()) return Outcome::kDone;
  for (const std::string& failure : unit.failures())
    gateway.log(0, "kelpie: cannot commit the split of %s: %s", LogText(packetPath).c_str(),
                failure.c_str());
  for (const std::string& line : unit.Rollback()) gateway.log(1, "kelpie: undo: %s", line.c_str());
  return Outcome::kTryAgainLater;
}

namespace {

// What one pass over the packets of the spool root did.
struct PacketPass {
  int split = 0;
  bool failed = false;    // a packet could not be split (it stays)
  bool setAside = false;  // a packet was refused
};

Outcome GatePacket(Gateway& gateway, const std::string& packetPath);

// Splits the packets at `paths` in their order; stops at a packet that
// fails (it and the later ones stay).
void SplitPacketPaths(Gateway& gateway, const std::vector<std::string>& paths, PacketPass& pass) {
  for (const std::string& path : paths) {
    Outcome outcome = GatePacket(gateway, path);
    if (outcome == Outcome::kTryAgainLater) {
      gateway.log(0, "kelpie: failed to process packet %s", LogText(path).c_str());
      pass.failed = true;
      return;
    }
    if (outcome == Outcome::kSetAside)
      pass.setAside = true;
    else
      ++pass.split;
  }
}

// Splits every packet of the spool root, in name order.
PacketPass SplitPackets(Gateway& gateway) {
  PacketPass pass;
  std::vector<std::string> paths;
  for (const DirEntry& entry : ListDirectory(SpoolRoot(gateway), "*.PKT"))
    paths.push_back(SpoolRootPath(gateway, entry.name));
  SplitPacketPaths(gateway, paths, pass);
  return pass;
}

// Keeps of the unpack directory only the regular files with a plain packet
// name of at most MaxPacketSize bytes; everything else an archive contained
// (links, directories, other files, overlong packets) is removed and
// logged. The paths of the packets kept, in name order.
std::vector<std::string> KeepOnlyPackets(Gateway& gateway, const std::string& source) {
  const std::string dir = UnpackDirectory(gateway);
  std::vector<std::string> packets;
  int removed = 0;
  for (const DirectoryEntry& entry : ListDirectoryEntries(dir)) {
    std::string path = dir + "/" + entry.name;
    std::string why;
    if (entry.kind == DirectoryEntry::kLink)
      why = "a symbolic link";
    else if (entry.kind == DirectoryEntry::kDirectory)
      why = "a directory";
    else if (entry.kind != DirectoryEntry::kRegular)
      why = "no regular file";
    else if (!IsPlainPacketName(entry.name))
      why = "no packet";
    else if (entry.size > PacketSizeBound(gateway))
      why = Format("a packet of %lld bytes, more than MaxPacketSize",
                   static_cast<long long>(entry.size));
    if (why.empty()) {
      packets.push_back(path);
      continue;
    }
    bool gone = RemoveTree(path);
    if (++removed <= kRemovedLinesShown || !gone)
      gateway.log(0, "kelpie: %s %s of %s: %s", gone ? "removed" : "failed to remove",
                  LogText(entry.name).c_str(), source.c_str(), why.c_str());
  }
  if (removed > kRemovedLinesShown)
    gateway.log(0, "kelpie: removed %d more files of %s", removed - kRemovedLinesShown,
                source.c_str());
  return packets;
}

// Splits the packets of the unpack directory (an archive's, checked by
// KeepOnlyPackets).
PacketPass SplitUnpackedPackets(Gateway& gateway, const std::string& source) {
  PacketPass pass;
  const std::string dir = UnpackDirectory(gateway);
  if (!IsRealDirectory(dir)) return pass;
  SplitPacketPaths(gateway, KeepOnlyPackets(gateway, source), pass);
  // The empty directory stays: the commit of the last packet's unit syncs
  // it, and the next archive empties it again anyway.
  return pass;
}

// Writes the lines still to do as the new bundle list, or removes it when
// there are none.
void RewriteBundleList(Gateway& gateway, const std::vector<std::string>& lines) {
  const std::string& path = gateway.settings.Outbound;
  if (lines.empty()) {
    if (!RemoveFile(path)) gateway.log(0, "kelpie: failed to remove %s", path.c_str());
    return;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  AtomicFile list(path, CommitMode::kReplace);
  if (!list.IsOpen() || !list.Write(text) || !list.Commit())
    gateway.log(0, "kelpie: failed to rewrite %s", path.c_str());
}

// The archive lines of the bundle list, each cut at its line end.
std::vector<std::string> ArchiveLines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view piece : TextLines(text)) {
    std::string line(piece);
    CutAtLineEnd(line);
    if (!line.empty() && line[0] == '#') lines.push_back(line);
  }
  return lines;
}

// An archive path that stays one argument of the unpacker: no blank or
// tab (the command is split at blanks) and no leading "-" (an option).
bool IsSafeArchivePath(std::string_view path) {
  return !path.empty() && path.front() != '-' &&
         path.find_first_of(" \t") == std::string_view::npos;
}

// The mark of an archive being unpacked: its path. It stays until the
// archive is gone, so a run stopped while the unpacker runs, or before the
// archive could be removed, is known to the next one. It never names what
// is removed: only the unpack directory is emptied.
std::string UnpackMarkPath(const Gateway& gateway) {
  return gateway.settings.Tempdir + "/" + kUnpackMark;
}

// Empties the unpack directory of what an unpacker that failed or was
// stopped left there: the archive stays and brings it again whole.
void EmptyUnpackDirectory(Gateway& gateway, const char* why) {
  const std::string dir = UnpackDirectory(gateway);
  if (!IsRealDirectory(dir)) return;
  for (const DirectoryEntry& entry : ListDirectoryEntries(dir)) {
    if (!RemoveTree(dir + "/" + entry.name))
      gateway.log(0, "kelpie: failed to remove %s/%s left by %s", dir.c_str(),
                  LogText(entry.name).c_str(), why);
  }
  gateway.log(0, "kelpie: emptied %s, left by %s", dir.c_str(), why);
}

// A run stopped while unpacking an archive, or before it could remove the
// archive it had unpacked: with the archive still there the unpack
// directory is emptied (the archive is unpacked again, and would bring its
// packets a second time); with the archive gone its packets are the work
// and stay.
void RecoverUnpack(Gateway& gateway) {
  const std::string mark = UnpackMarkPath(gateway);
  WholeFile text = ReadWholeFile(mark, {.limit = kMarkLimit, .links = LinkRule::kNoFollow});
  if (text.status == RegularFileStatus::kMissing) return;
  std::string archive = text.bytes.substr(0, text.bytes.find('\n'));
  if (text.status != RegularFileStatus::kOpened || archive.empty() || FileExists(archive))
    EmptyUnpackDirectory(gateway, "a run stopped while unpacking");
  if (!RemoveTree(mark)) gateway.log(0, "kelpie: failed to remove %s", mark.c_str());
}

// A path the unpacker can be given from the unpack directory.
std::string FromAnyDirectory(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::string here = CurrentDirectory();
  return here.empty() ? path : here + "/" + path;
}

enum class UnpackOutcome {
  kUnpacked,  // the unpacker succeeded; its files are in the unpack directory
  kFailed,    // it failed (or could not be started); nothing of it is left
  kNotTried,  // the unpack directory or the mark could not be made
};

// Unpacks one archive into the fresh unpack directory (Tempdir/unarc, mode
// 0700), the unpacker's working directory. On success the unpack mark
// stays until the caller has removed the archive. What a failing unpacker
// left is removed: the archive stays and brings it again whole.
UnpackOutcome UnpackArchive(Gateway& gateway, const std::string& archive) {
  const Settings& settings = gateway.settings;
  const std::string dir = UnpackDirectory(gateway);
  if (!MakePrivateDirectory(dir)) {
    gateway.log(0, "kelpie: failed to make %s, archive %s not unpacked", dir.c_str(),
                LogText(archive).c_str());
    return UnpackOutcome::kNotTried;
  }
  AtomicFile markFile(UnpackMarkPath(gateway), CommitMode::kReplace);
  if (!markFile.IsOpen() || !markFile.Write(archive + "\n") || !markFile.Commit()) {
    gateway.log(0, "kelpie: failed to write %s, archive %s not unpacked",
                UnpackMarkPath(gateway).c_str(), LogText(archive).c_str());
    return UnpackOutcome::kNotTried;
  }
  std::string tail =
      settings.UnArcArguments.empty() ? archive : settings.UnArcArguments + " " + archive;
  std::string given = FromAnyDirectory(archive);
  std::string command =
      settings.UnArcProgram + " " +
      (settings.UnArcArguments.empty() ? given : settings.UnArcArguments + " " + given);
  SpawnOptions options;
  options.workingDirectory = dir;
  int status = RunProgram(command, options);
  if (status == 0) return UnpackOutcome::kUnpacked;
  gateway.log(0, "kelpie: error while spawning %s %s", settings.UnArcProgram.c_str(),
              LogText(tail).c_str());
  EmptyUnpackDirectory(gateway, "the failed unpacker");
  (void)RemoveFile(UnpackMarkPath(gateway));
  return UnpackOutcome::kFailed;
}

// Counts a failed run of the archive; after MaxFailedRuns in a row it is
// set aside ("<archive>.bad") and its line goes. True when it was set
// aside.
bool CountBundleFailure(Gateway& gateway, const std::string& archive) {
  int runs = CountFailedRun(gateway, kBundleFailures, archive);
  if (!FailedTooOften(gateway, runs)) return false;
  std::string aside = SetAside(archive);
  if (aside.empty()) {
    gateway.log(0, "kelpie: archive %s failed %d runs in a row and cannot be set aside",
                LogText(archive).c_str(), runs);
    return false;
  }
  gateway.log(0, "kelpie: archive %s failed %d runs in a row, set aside as %s",
              LogText(archive).c_str(), runs, LogText(aside).c_str());
  ForgetFailedRuns(gateway, kBundleFailures, archive);
  return true;
}

// What became of one stored message.
enum class Gated {
  kDone,      // its work is out (or held by the unit): the message goes
  kKept,      // it waits for a later run
  kSetAside,  // no run can do better: it is set aside
  kFailed,    // inside a unit: what the unit holds must be given up
  kSkipped,   // not for the gateway, or not converted: it stays, unlogged
};

// A gated message and the words of its log line.
struct GateResult {
  Gated gated = Gated::kKept;
  const char* notDone = "delivered";  // "not ..., kept for the next run"
  const char* neither = "delivered";  // "can be neither ... nor returned"
};

// The log line of a message that waits for a later run.
void LogKept(Gateway& gateway, const std::string& keptPath, const GateResult& result) {
  if (result.gated == Gated::kKept)
    gateway.log(0, "fido: %s not %s, kept for the next run", keptPath.c_str(), result.notDone);
}

void LogSetAside(Gateway& gateway, const std::string& path, const GateResult& result,
                 const std::string& aside) {
  gateway.log(0, "fido: %s can be neither %s nor returned, set aside as %s", path.c_str(),
              result.neither, aside.empty() ? "(failed)" : aside.c_str());
}

// Where a stored message of Tempdir goes once gated: away (after the
// commit of its work), nowhere (it waits), or aside.
void DisposeOfStored(Gateway& gateway, const std::string& messagePath, const GateResult& result) {
  if (result.gated == Gated::kDone) {
    if (!gateway.deferredSync.RemoveAfterCommit(messagePath))
      gateway.log(0, "kelpie: failed to remove %s", messagePath.c_str());
  } else if (result.gated == Gated::kKept || result.gated == Gated::kSkipped) {
    LogKept(gateway, messagePath, result);
  } else {
    LogSetAside(gateway, messagePath, result, SetAside(messagePath));
  }
}

// Where a gated message of a packet's unit goes: nowhere (its work is in
// the unit), or into Tempdir as a stored message named at the commit, to
// wait ("echo%04x.msg", "netm%04x.msg") or set aside (the same name with
// ".bad"). False when it could not be written: the unit must be given up.
bool DisposeInUnit(Gateway& gateway, const InboundMessage& message, bool netmail,
                   const GateResult& result) {
  if (result.gated == Gated::kDone) return true;
  std::string keptPath =
      MakeUniqueFileName(gateway, gateway.settings.Tempdir, netmail ? "netm" : "echo", "msg");
  if (result.gated == Gated::kKept || result.gated == Gated::kSkipped) {
    LogKept(gateway, keptPath, result);
    return WriteStoredMessage(gateway, keptPath, message.Stored());
  }
  std::string aside = keptPath.substr(0, keptPath.size() - 4) + ".bad";
  bool written = !FileExists(aside) && WriteStoredMessage(gateway, aside, message.Stored());
  LogSetAside(gateway, keptPath, result, written ? aside : std::string());
  return written;
}

Gated OfRouting(Outcome outcome) {
  switch (outcome) {
    case Outcome::kDone:
      return Gated::kDone;
    case Outcome::kSetAside:
      return Gated::kSetAside;
    default:
      return Gated::kKept;
  }
}

// Gates one netmail: its mail is made in memory and RouteMail takes it. An
// attached file taken along goes once the work is held (into `attachments`
// inside a unit, at once otherwise).
GateResult GateOneNetmail(Gateway& gateway, const InboundMessage& inbound,
                          std::vector<std::string>* attachments) {
  // The number the mail's scratch file once took: the spool names drawn
  // after it stay as they were.
  (void)NextSequenceNumber(gateway);
  if (!inbound.header) {
    gateway.log(0, "fido: short header in %s", inbound.name.c_str());
    return {Gated::kSkipped};
  }
  // The header is already decoded: the netmail is made from it, not from its
  // stored form encoded and decoded again, and read where it lies.
  NetmailConversion converted = ConvertNetmail(
      gateway, NetmailView{*inbound.header, inbound.text, inbound.name}, NetmailSource::kPacket);
  if (!converted.Written()) return {Gated::kSkipped};
  // The header was made here, with the gateway's one Received: line.
  Outcome outcome = RouteMail(gateway,
                              {converted.destination, converted.bounceCode, converted.ccList,
                               gateway.settings.Nodename, kNetmailReceivedLines},
                              MailFile{inbound.name, std::move(converted.mail), true});
  if (outcome == Outcome::kDone && !converted.attachedFile.empty()) {
    if (attachments != nullptr)
      attachments->push_back(converted.attachedFile);
    else
      RemoveAttachedFile(gateway, converted.attachedFile);
  }
  return {OfRouting(outcome)};
}

// Gates one stored echomail: to news, or back to the sender. Inside a unit
// the article joins it (kFailed when it could not be routed: the unit's
// work is given up).
GateResult GateOneEchomail(Gateway& gateway, const InboundMessage& message, bool inUnit) {
  const Settings& settings = gateway.settings;
  if (!message.header) {
    gateway.log(0, "fido: short header in %s", message.name.c_str());
    return {Gated::kSkipped};
  }
  if (std::string own = OwnEchomailSign(gateway, message.text); !own.empty()) {
    // Written by this gateway and sent back by a hub: gated once already.
    gateway.log(1, "fido: %s is the gateway's own echomail (%s), not gated", message.name.c_str(),
                own.c_str());
    return {Gated::kDone};
  }
  EchomailConversion converted = ConvertEchomail(gateway, *message.header, message.text);
  if (!converted.written) return {Gated::kSkipped};
  GateResult result{Gated::kKept, "routed", "posted"};
  if (converted.bounceCode == BounceReason::kNone) {
    NewsUnpackResult unpacked =
        UnpackArticle(gateway, std::move(converted.article), message.name,
                      inUnit ? NewsFileDisposal::kInUnit : NewsFileDisposal::kKeep);
    // Outside a unit an article news can never take (one over
    // MaxArticleSize) would be made and refused again in every run: it is
    // set aside.
    Outcome outcome = unpacked.outcome();
    result.gated = outcome == Outcome::kDone       ? Gated::kDone
                   : inUnit                        ? Gated::kFailed
                   : outcome == Outcome::kSetAside ? Gated::kSetAside
                                                   : Gated::kKept;
  } else {
    result.notDone = "returned";
    MailFile mail{message.name, std::move(converted.article), true};
    result.gated = OfRouting(RouteMail(
        gateway, {converted.destination, converted.bounceCode, "", settings.Nodename}, mail));
  }
  return result;
}

// Gates the stored messages an earlier run left in Tempdir, one by one.
void GateStoredMessages(Gateway& gateway) {
  const Settings& settings = gateway.settings;
  for (const char* pattern : {"netm*.MSG", "echo*.MSG"}) {
    bool netmail = pattern[0] == 'n';
    for (const DirEntry& entry : ListDirectory(settings.Tempdir, pattern)) {
      std::string messagePath = Format("%s/%s", settings.Tempdir.c_str(), entry.name.c_str());
      WholeFile bytes = ReadWholeFile(messagePath, {.kinds = FileKinds::kAny});
      if (!bytes.read()) {
        gateway.log(0, "fido: failed open %s", messagePath.c_str());
        continue;
      }
      InboundMessage message = InboundOfStored(std::move(bytes.bytes), messagePath);
      GateResult result = netmail ? GateOneNetmail(gateway, message, nullptr)
                                  : GateOneEchomail(gateway, message, false);
      DisposeOfStored(gateway, messagePath, result);
    }
  }
}

// A packet as one unit of work: its messages are gated from memory, one
// after the other as the packet holds them (netmail first, then echomail),
// and the unit commits once: the outputs are synced, a message that waits
// or is set aside is written into Tempdir and named there, and the packet
// goes. A run killed before the commit leaves the packet, and the next one
// gives the unit's work up and gates the packet again. When the unit cannot
// be carried (a message whose article could not be routed, a commit that
// failed) its work is given up, and the packet is split into Tempdir for
// the messages to go one by one.
Outcome GatePacket(Gateway& gateway, const std::string& packetPath) {
  Outcome outcome;
  std::optional<ReadPacket> packet = ReadCheckedPacket(gateway, packetPath, outcome);
  if (!packet) return outcome;
  DeferredSyncSet& unit = gateway.deferredSync;
  const std::string packetName = LogText(packetPath);
  std::vector<std::string> attachments;
  bool carried = true;
  {
    DeferredSyncScope scope(unit);
    // The unit's files take their names at its commit: the names drawn in a
    // neighbour's directory are tested against one listing of it.
    SpoolListingScope listing(gateway);
    // The unit's log lines go out together, before its commit.
    HeldLog heldLog(gateway.log);
    // The jobs' files are made in groups, each named by one journal append:
    // one that fails gives the unit up, and the messages go one by one.
    GroupedNewFiles groupedFiles(unit);
    for (bool netmail : {true, false}) {
      for (std::size_t i = 0; carried && i < packet->messages.size(); ++i) {
        const PackedMessage& packed = packet->messages[i];
        if (IsEchomail(packed) == netmail) continue;
        InboundMessage message = InboundOf(packetName, packed, i);
        GateResult result = netmail ? GateOneNetmail(gateway, message, &attachments)
                                    : GateOneEchomail(gateway, message, true);
        carried =
            result.gated != Gated::kFailed && DisposeInUnit(gateway, message, netmail, result);
      }
    }
    carried = carried && unit.RemoveAfterCommit(packetPath);
  }
  if (carried && unit.Flush()) {
    ConfirmMessageIds(gateway);
    for (const std::string& attachment : attachments) RemoveAttachedFile(gateway, attachment);
    return Outcome::kDone;
  }
  for (const std::string& failure : unit.failures())
    gateway.log(0, "kelpie: cannot commit the work of packet %s: %s", LogText(packetPath).c_str(),
                failure.c_str());
  GiveUpNewsOutputs(gateway);
  gateway.log(0, "kelpie: the messages of packet %s go one by one", LogText(packetPath).c_str());
  return SplitPacket(gateway, packetPath);
}

}  // namespace

InboundEnd ProcessInbound(Gateway& gateway) {
  const Settings& settings = gateway.settings;
  WholeFile list = ReadWholeFile(settings.Outbound, {.limit = kBundleListLimit});
  bool haveList = list.status == RegularFileStatus::kOpened;
  if (!haveList && list.status != RegularFileStatus::kMissing)
    gateway.log(0, "kelpie: bundle list %s %s, not read", settings.Outbound.c_str(),
                RegularFileProblem(list.status, kBundleListLimit, list.error).c_str());
  // The work a stopped run left (packets in the spool root and in the
  // unpack directory, stored messages in Tempdir) is finished whether or
  // not a bundle list came.
  RecoverUnpack(gateway);
  RecoverSplit(gateway);

  bool complete = true;
  int met = 0;  // packets split or set aside
  // Packets an earlier run left go first, so no archive is unpacked while
  // they wait.
  PacketPass pass = SplitPackets(gateway);
  met += pass.split + (pass.setAside ? 1 : 0);
  complete = complete && !pass.failed && !pass.setAside;
  if (!pass.failed) {
    PacketPass left = SplitUnpackedPackets(gateway, "the unpack of a stopped run");
    met += left.split + (left.setAside ? 1 : 0);
    complete = complete && !left.failed && !left.setAside;
    pass.failed = left.failed;
  }
  if (!haveList) {
    GateStoredMessages(gateway);
    return InboundEnd::kIncomplete;
  }

  std::vector<std::string> lines = ArchiveLines(list.bytes);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string archive = lines[i].substr(1);
    (void)CleanFileName(archive);
    bool unpacked = false;
    if (pass.failed) {
      // A packet that could not be split still waits: no archive is
      // unpacked before it is done.
      kept.push_back(lines[i]);
      continue;
    }
    if (archive.empty()) {
      gateway.log(0, "kelpie: empty archive line in %s dropped", settings.Outbound.c_str());
    } else if (!IsSafeArchivePath(archive)) {
      gateway.log(0, "kelpie: archive name %s in %s is not one word, line kept",
                  LogText(archive).c_str(), settings.Outbound.c_str());
      kept.push_back(lines[i]);
      complete = false;
    } else if (!FileExists(archive)) {
      gateway.log(0, "kelpie: archive %s named in %s is gone, line dropped",
                  LogText(archive).c_str(), settings.Outbound.c_str());
    } else {
      UnpackOutcome outcome = UnpackArchive(gateway, archive);
      if (outcome == UnpackOutcome::kUnpacked) {
        unpacked = true;
        ForgetFailedRuns(gateway, kBundleFailures, archive);
      } else {
        if (outcome == UnpackOutcome::kNotTried || !CountBundleFailure(gateway, archive))
          kept.push_back(lines[i]);
        complete = false;
      }
    }
    if (unpacked) {
      // Only the packets of the archive stay in the unpack directory, and
      // they hold its work now: the archive goes before they are split, so
      // a run killed during the split does not unpack it, and split its
      // packets, a second time.
      const std::string source = "archive " + LogText(archive);
      (void)KeepOnlyPackets(gateway, source);
      if (!RemoveFile(archive))
        gateway.log(0, "kelpie: failed to remove archive %s", LogText(archive).c_str());
      if (!RemoveFile(UnpackMarkPath(gateway)))
        gateway.log(0, "kelpie: failed to remove %s", UnpackMarkPath(gateway).c_str());
      pass = SplitUnpackedPackets(gateway, source);
      met += pass.split + (pass.setAside ? 1 : 0);
      complete = complete && !pass.failed && !pass.setAside;
    }
    std::vector<std::string> rest = kept;
    rest.insert(rest.end(), lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end());
    RewriteBundleList(gateway, rest);
  }
  if (lines.empty()) RewriteBundleList(gateway, kept);

  if (met == 0 && !pass.failed) {
    gateway.log(1, "kelpie: found no PKT files to process");
    complete = false;
  }
  GateStoredMessages(gateway);
  return complete ? InboundEnd::kComplete : InboundEnd::kIncomplete;
}

}  // namespace kelpie
