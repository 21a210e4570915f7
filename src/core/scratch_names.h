// The names of the scratch files and directories a run makes for itself:
// in Tempdir, and the temporaries of the files in HomeDir that are
// rewritten whole. Every writer takes its name from the tables here, and
// the start of the next run (RemoveStaleTemporaries, core/stale_temporaries)
// walks the same tables, so no scratch name escapes the repair.
//
// Besides these, every file written through a temporary name (a final name
// followed by ".tmp", platform/atomic_file.h) anywhere the gateway writes
// is a scratch file; the collecting news batch (NewsOut, core/spool_names.h)
// is cut back to its last whole article by RepairNewsBatch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpie {

struct Gateway;

/// The scratch files in Tempdir, each named "{prefix}{seq}.{extension}" (or
/// "{prefix}{seq}" without an extension) with four hex digits of the
/// sequence. None of them is the only holder of work: the input it came
/// from stays until what it gave is committed. A run removes them before it
/// ends; the next run removes those a killed run left.
enum class TempdirScratch : std::size_t {
  kGzipBatchCopy,      // a gzip batch copied for its decompressor: comp{seq}.gz
  kCompressBatchCopy,  // a compress batch copied for its decompressor: comp{seq}.Z
  kDecompressedBatch,  // what the decompressor made of the copy: comp{seq}
  kConvertedMail,      // a mail older versions converted from a netmail: mail{seq}.rfc
  kConvertedArticle,   // an article older versions converted from an echomail: news{seq}.rfc
  kBounceMail,         // a bounce on its way to delivery: mail{seq}.tmp
  kCount
};

struct ScratchName {
  std::string_view prefix;
  std::string_view extension;  // empty: no extension
};

/// Every TempdirScratch, by its value.
inline constexpr ScratchName kTempdirScratchNames[] = {
    {"comp", "gz"}, {"comp", "Z"}, {"comp", ""}, {"mail", "rfc"}, {"news", "rfc"}, {"mail", "tmp"},
};
static_assert(std::size(kTempdirScratchNames) == static_cast<std::size_t>(TempdirScratch::kCount),
              "every scratch file of Tempdir has its name");

constexpr const ScratchName& ScratchNameOf(TempdirScratch kind) {
  return kTempdirScratchNames[static_cast<std::size_t>(kind)];
}

/// A new name of that kind in Tempdir (MakeUniqueFileName); not for
/// kDecompressedBatch, which is its copy's name without the extension.
std::string MakeScratchName(Gateway& gateway, TempdirScratch kind);
/// The ListDirectory pattern of every name of a kind: "comp????.gz".
std::string ScratchPattern(const ScratchName& name);

/// The scratch directories and marks of FidoNet mode in Tempdir. They are
/// not swept: the step that made them finishes or undoes its work from
/// them at the start of its next run (fidonet_input/packet_unpack).
inline constexpr const char* kSplitDirectory = "split";   // a packet's stored messages
inline constexpr const char* kCompleteMark = "complete";  // in it: the split is whole
inline constexpr const char* kUnpackDirectory = "unarc";  // the archive being unpacked
inline constexpr const char* kUnpackMark = "unarc.mark";  // which archive that is

/// The files in HomeDir that the gateway rewrites whole through a temporary
/// name; the next run removes a temporary a killed run left. Other files
/// there are not the gateway's.
enum class HomeFile : std::size_t {
  kState,           // kelpie.dat: the sequence and the statistics
  kMessageIds,      // msgids.dat: the Message-ID history
  kUndoJournal,     // kelpie.jnl: the undo journal of a unit of work
  kThreadMap,       // threads.dat: the thread map
  kBundleFailures,  // unarc.failures: the runs in a row a bundle failed
  kBatchFailures,   // rnews.failures: the runs in a row a batch failed
  kCount
};

inline constexpr std::string_view kHomeFileNames[] = {
    "kelpie.dat", "msgids.dat", "kelpie.jnl", "threads.dat", "unarc.failures", "rnews.failures",
};
static_assert(std::size(kHomeFileNames) == static_cast<std::size_t>(HomeFile::kCount),
              "every file of HomeDir has its name");

constexpr std::string_view HomeFileName(HomeFile file) {
  return kHomeFileNames[static_cast<std::size_t>(file)];
}
/// "{HomeDir}/{name}".
std::string HomeFilePath(const Gateway& gateway, HomeFile file);

}  // namespace kelpie
