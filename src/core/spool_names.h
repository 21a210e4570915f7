// Names in the UUCP spool and in Tempdir.
//
// Every spool path of both naming schemes is built here, so the writers of
// outgoing jobs (mail jobs, news batches, bounces) and the reader of incoming
// jobs never format a spool name or test a name's kind themselves.
//
// Spool layout (one subdirectory per UUCP neighbour, named like its System
// entry; {system} the neighbour, {node} the Nodename setting, {seq}/{xseq}
// sequence values as four lower-case hex digits):
//
//   file                          long names (UseHPFS)  short names
//   incoming execute file         X.*                   *.XQT
//   incoming data file named N    N                     %x.EXT of CRC-32(N)
//   set-aside execute file E      B followed by E       %x.B of CRC-32(E)
//   outgoing data file            D.{system}{seq}       {seq}.DAT
//   outgoing execute file         D.{node}{xseq}        {xseq}.DAT
//   command file                  C.{system}            {system}.CMD
//   news batch being collected    NewsOut               NewsOut
//
// The remote side receives an outgoing data file as D.{system}{seq} and an
// outgoing execute file as X.{node}{xseq} in both schemes.
//
// Paths begin with the spool root: the Spooldir setting when it is an
// absolute path or when the run has not moved into it; once the run has
// made a relative Spooldir its working directory, paths are relative to it
// ("{system}/{file}"), since the relative Spooldir no longer resolves there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct Gateway;

/// A name that does not exist yet: "%s/%s%04.4x.%s" with the directory, the
/// prefix, the next sequence number and the extension. Every call advances
/// the sequence at least once; names are tested, not reserved.
std::string MakeUniqueFileName(Gateway& gateway, const std::string& directory,
                               std::string_view prefix, std::string_view extension);
/// MakeUniqueFileName tested against `present`, the directory's file names
/// in byte order as a listing gave them (ListFileNames), instead of one look
/// at the file system per name: for many names drawn at once in a directory
/// no one else writes to.
std::string MakeUniqueFileName(Gateway& gateway, const std::string& directory,
                               std::string_view prefix, std::string_view extension,
                               const std::vector<std::string>& present);

/// "CMD", "DAT", "XQT" for "C", "D", "X" (case-sensitive), else "???".
std::string SpoolTypeExtension(char letter);

/// A sequence value as it appears in spool names: "%04.4x" ("0000".."fffe").
std::string SequenceText(std::int32_t sequence);

/// The short name of a UUCP name: CRC-32 of the name in "%x", ".", and the
/// type extension of its first character (D.abc gives e1d94949.DAT).
std::string ShortSpoolName(std::string_view uucpName);

/// The name under which a file with UUCP name N is stored in a neighbour's
/// directory in the scheme in force: N itself, or its short name.
std::string StoredSpoolName(const Gateway& gateway, std::string_view uucpName);

/// The spool root prefix of every spool path (empty when paths are relative
/// to the working directory); see the head of this file.
std::string SpoolRoot(const Gateway& gateway);
/// The neighbour's directory: "{root}/{system}".
std::string SpoolDirectory(const Gateway& gateway, std::string_view system);
/// A file in the neighbour's directory, by its stored name.
std::string SpoolFilePath(const Gateway& gateway, std::string_view system,
                          std::string_view storedName);
/// An incoming file by its UUCP name, stored under StoredSpoolName.
std::string IncomingSpoolPath(const Gateway& gateway, std::string_view system,
                              std::string_view uucpName);

/// The scan pattern of pending execute files: "X.*" or "*.XQT".
std::string ExecuteFilePattern(const Gateway& gateway);
/// The set-aside name of the execute file stored as `executeName`:
/// "B" followed by it, or CRC-32 of it in "%x" followed by ".B".
std::string SetAsideName(const Gateway& gateway, std::string_view executeName);
std::string SetAsidePath(const Gateway& gateway, std::string_view system,
                         std::string_view executeName);

/// The name of the neighbour's command file: "C.{system}" or "{system}.CMD".
std::string CommandFileName(const Gateway& gateway, std::string_view system);
/// The neighbour's command file: "{root}/{system}/" and CommandFileName.
std::string CommandFilePath(const Gateway& gateway, std::string_view system);
/// The news batch being collected for the neighbour: "{root}/{system}/NewsOut".
std::string NewsBatchPath(const Gateway& gateway, std::string_view system);

/// Local names (relative to the neighbour's directory) of outgoing job
/// files: the data file "D.{system}{seq}" / "{seq}.DAT" and the execute
/// file "D.{node}{xseq}" / "{xseq}.DAT".
std::string OutgoingDataName(const Gateway& gateway, std::string_view system, std::string_view seq);
std::string OutgoingExecuteName(const Gateway& gateway, std::string_view xseq);
/// Names under which the neighbour receives them: "D.{system}{seq}" and
/// "X.{node}{xseq}" in both schemes.
std::string RemoteDataName(std::string_view system, std::string_view seq);
std::string RemoteExecuteName(const Gateway& gateway, std::string_view xseq);
/// The same names appended to `out`.
void AppendRemoteDataName(std::string& out, std::string_view system, std::string_view seq);
void AppendRemoteExecuteName(std::string& out, const Gateway& gateway, std::string_view xseq);

/// The two kinds of outgoing job file a neighbour's directory holds.
enum class OutgoingFile {
  kData,     // D.{system}{seq} / {seq}.DAT
  kExecute,  // D.{node}{xseq} / {xseq}.DAT, received as X.{node}{xseq}
};

/// One drawn outgoing spool name.
struct DrawnSpoolName {
  std::string seq;   // the sequence text, "%04.4x"
  std::string name;  // the local name in the neighbour's directory
  std::string path;  // SpoolFilePath of the name
};
/// Draws sequence values until the outgoing file of that kind in the
/// neighbour's directory does not exist, in the scheme in force. None when
/// all 65535 values are taken, so an existing spool file is never chosen.
/// Inside a SpoolListingScope the names are tested against the scope's
/// listing of the directory instead.
std::optional<DrawnSpoolName> DrawOutgoingName(Gateway& gateway, std::string_view system,
                                               OutgoingFile kind);

/// While the scope lives, the names drawn in a directory (DrawOutgoingName
/// in a neighbour's, MakeNetmailPacketName in InMail: TakeFreeName) are
/// tested against the directory's names as they were at the scope's first
/// draw there, instead of one look at the file system per name; each name
/// drawn is taken for the rest of the scope. For a unit of work that draws
/// many names (the files take their names at its commit, whose renames
/// never replace a file). A directory is listed once a run and its names
/// kept current from the kernel's notices (KeptListing), so a scope
/// costs what changed since the last one, not the size of the directory.
/// Scopes nest; the names drawn go with the outermost.
class SpoolListingScope {
 public:
  explicit SpoolListingScope(Gateway& gateway);
  SpoolListingScope(const SpoolListingScope&) = delete;
  SpoolListingScope& operator=(const SpoolListingScope&) = delete;
  ~SpoolListingScope();

 private:
  Gateway& gateway_;
};

/// True when no file `directory`/`name` exists, by the listing of the
/// directory inside a SpoolListingScope (the name then joins it), else by
/// a look at the file system.
bool TakeFreeName(Gateway& gateway, const std::string& directory, const std::string& name);

/// True when the UUCP name is that of a data file: it begins with "D.".
bool IsDataFileName(std::string_view uucpName);

/// True when a file name taken from a neighbour's execute file may be used
/// inside that neighbour's directory: not empty, no "/", "\", "..", and no
/// control byte (below 32 or 127).
bool IsSafeSpoolFileName(std::string_view name);

}  // namespace kelpie
