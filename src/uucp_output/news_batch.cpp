#include "uucp_output/news_batch.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include "core/batch_entry_head.h"
#include "core/config_tables.h"
#include "core/gateway.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/deferred_sync.h"
#include "platform/durable_io.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "platform/spawn.h"
#include "platform/undo_journal.h"
#include "uucp_output/mail_jobs.h"
#include "uucp_output/uux_jobs.h"

namespace kelpie {
namespace {

constexpr std::size_t kCopyBlock = 65536;

// The compressor's output beside the batch: NewsOut.Z for an unbatcher
// name beginning with "c" (cunbatch, compress), else NewsOut.gz.
std::string CompressedPath(const SystemEntry& system, const std::string& batchPath) {
  return batchPath +
         (!system.unbatcherName.empty() && system.unbatcherName[0] == 'c' ? ".Z" : ".gz");
}

// A copy of the batch kept while the compressor runs (the compressor
// removes its input), put back when the batch could not be packed.
std::string HeldPath(const std::string& batchPath) { return batchPath + ".held"; }

std::string SingleExecuteText(const Gateway& gateway, const std::string& system,
                              const std::string& dataSeq) {
  std::string remoteData = RemoteDataName(system, dataSeq);
  std::string text = "N\n";
  text += Format("U rnews %s\n", gateway.settings.Nodename.c_str());
  text += Format("F %s\n", remoteData.c_str());
  text += Format("I %s\n", remoteData.c_str());
  text += "C rnews\n";
  return text;
}

std::string BatchExecuteText(const Gateway& gateway, const std::string& system,
                             const std::string& dataSeq) {
  std::string remoteData = RemoteDataName(system, dataSeq);
  std::string text = Format("U news %s\n", gateway.settings.Nodename.c_str());
  text += "Z\n";
  text += "R news\n";
  text += Format("F %s\n", remoteData.c_str());
  text += Format("I %s\n", remoteData.c_str());
  text += "C rnews\n";
  return text;
}

// Inside a unit of work the file takes its name at the unit's commit (a
// kill before it leaves only the temporary file, which the next start
// removes).
bool WriteNewFile(Gateway& gateway, const std::string& path, std::string_view bytes) {
  AtomicFile out(path);
  return out.IsOpen() && out.Write(bytes) && gateway.deferredSync.Commit(out);
}

// Writes the execute file for the data file `data` and appends the send
// lines to the command file. False (logged) when the execute file can't be
// written; the caller then takes the data file back.
bool QueueJob(Gateway& gateway, const std::string& system, const DrawnSpoolName& data,
              const std::string& executeText, const char* what) {
  std::optional<DrawnSpoolName> execute = DrawOutgoingName(gateway, system, OutgoingFile::kExecute);
  if (!execute || !WriteNewFile(gateway, execute->path, executeText)) {
    gateway.log(0, "snews: cannot write the execute file for %s, %s not queued",
                execute ? execute->path.c_str() : system.c_str(), what);
    return false;
  }
  AppendCommandFile(gateway, system, data.seq, execute->seq);
  return true;
}

Outcome QueueSingleArticle(Gateway& gateway, const SystemEntry& system, std::string_view article) {
  std::optional<DrawnSpoolName> data = DrawOutgoingName(gateway, system.name, OutgoingFile::kData);
  if (!data) {
    gateway.log(0, "snews: no free data file name for %s, article not queued", system.name.c_str());
    return Outcome::kTryAgainLater;
  }
  if (!WriteNewFile(gateway, data->path, article)) {
    gateway.log(0, "snews: cannot write %s, article not queued", data->path.c_str());
    return Outcome::kTryAgainLater;
  }
  gateway.log(0, "snews: created %s for %s", data->path.c_str(), system.name.c_str());
  if (!QueueJob(gateway, system.name, *data, SingleExecuteText(gateway, system.name, data->seq),
                "article")) {
    // A data file without its job would never be sent.
    (void)gateway.deferredSync.RemoveAfterCommit(data->path);
    return Outcome::kTryAgainLater;
  }
  return Outcome::kDone;
}

// A collecting batch as an article finds it. kAlsoDataFile (logged): the
// batch was packed as its data file under a second name and its own name
// could not be removed; an article appended to it would change a queued job.
enum class BatchFile { kMissing, kThere, kAlsoDataFile };

BatchFile LookAtBatch(Gateway& gateway, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return BatchFile::kMissing;
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return BatchFile::kThere;
  gateway.log(0, "snews: %s is also a queued data file, article not queued", path.c_str());
  return BatchFile::kAlsoDataFile;
}

// Deferred mode: the batch stays open in the run's set across the articles
// and is synced when the input is done (DeferredSyncSet::Flush).
Outcome AppendToHeldBatch(Gateway& gateway, const std::string& path, std::string_view entry) {
  DeferredSyncSet& set = gateway.deferredSync;
  auto* batch = dynamic_cast<AppendFile*>(set.Find(path));
  if (batch == nullptr) {
    const BatchFile found = LookAtBatch(gateway, path);
    if (found == BatchFile::kAlsoDataFile) return Outcome::kTryAgainLater;
    auto opened = std::make_unique<AppendFile>();
    if (!opened->OpenHeld(path)) {
      gateway.log(0, "snews: cannot open %s: %s, article not queued", path.c_str(),
                  std::strerror(opened->error()));
      return Outcome::kTryAgainLater;
    }
    // A batch not there yet is written under its temporary name and named
    // by the commit: only one that exists is recorded.
    if (found == BatchFile::kThere && !set.WillChange(path)) {
      gateway.log(0, "snews: cannot record %s in the undo journal: %s, article not queued",
                  path.c_str(), std::strerror(errno));
      return Outcome::kTryAgainLater;
    }
    batch = opened.get();
    set.Add(std::move(opened));
  }
  gateway.log(1, "snews: appending to %s", path.c_str());
  if (!batch->Append(entry)) {
    gateway.log(0, "snews: failed to write single article (fwrite)");
    gateway.log(0, "snews: %s: %s, the article is not in the batch", path.c_str(),
                std::strerror(batch->error()));
    return Outcome::kTryAgainLater;
  }
  return Outcome::kDone;
}

Outcome AppendToBatch(Gateway& gateway, const SystemEntry& system, std::string_view article) {
  std::string path = NewsBatchPath(gateway, system.name);
  if (gateway.deferredSync.Deferring()) {
    std::string entry = EntryHeadText(article.size());
    entry.append(article);
    return AppendToHeldBatch(gateway, path, entry);
  }
  // A batch held open by deferred appends is made durable and closed first.
  if (!gateway.deferredSync.Close(path)) {
    gateway.log(0, "snews: cannot make %s durable, article not queued", path.c_str());
    return Outcome::kTryAgainLater;
  }
  if (LookAtBatch(gateway, path) == BatchFile::kAlsoDataFile) return Outcome::kTryAgainLater;
  AppendFile batch;
  if (!batch.Open(path)) {
    gateway.log(0, "snews: cannot open %s: %s, article not queued", path.c_str(),
                batch.ErrorText().c_str());
    return Outcome::kTryAgainLater;
  }
  gateway.log(1, "snews: appending to %s", path.c_str());
  // One write of head and article: the entry is in the batch whole or,
  // after any failure, not at all.
  std::string entry = EntryHeadText(article.size());
  entry.append(article);
  if (!batch.Append(entry) || !batch.Commit()) {
    gateway.log(0, "snews: failed to write single article (fwrite)");
    gateway.log(0, "snews: %s: %s, the article is not in the batch", path.c_str(),
                batch.ErrorText().c_str());
    return Outcome::kTryAgainLater;
  }
  return Outcome::kDone;
}

// Puts a batch held during an earlier packing back in place (a run stopped
// before the packing's commit). A held copy that the journal names taken
// (an older version named it so at the commit, where the commit now
// removes it) belongs to a batch whose job was queued: it goes.
void RestoreHeldBatch(Gateway& gateway, const std::string& batchPath) {
  std::string held = HeldPath(batchPath);
  if (!FileExists(held)) return;
  if (std::optional<FileIdentity> identity = IdentifyFile(held);
      identity && gateway.deferredSync.WasTaken(*identity)) {
    if (RemoveFile(held))
      gateway.log(0, "snews: removed %s: its batch was queued by a run stopped before removing it",
                  held.c_str());
    return;
  }
  if (FileExists(batchPath)) {
    RemoveFile(held);
    return;
  }
  if (RenameNoReplace(held, batchPath))
    gateway.log(0, "snews: %s put back from %s, to be packed again", batchPath.c_str(),
                held.c_str());
  else
    gateway.log(0, "snews: cannot put %s back as %s: %s", held.c_str(), batchPath.c_str(),
                std::strerror(errno));
}

// What became of a data file written from another file.
enum class DataFileResult { kWritten, kNoSource, kNotWritten };

// Writes the data file `data`: `head`, then the bytes of `from`. It takes
// its name at the unit's commit. errno tells why it failed.
DataFileResult WriteDataFile(Gateway& gateway, const std::string& from, const std::string& head,
                             const DrawnSpoolName& data) {
  FileHandle in = OpenFile(from, "rb");
  if (!in) return DataFileResult::kNoSource;
  AtomicFile out(data.path);
  bool ok = out.IsOpen() && out.Write(head);
  std::string block(kCopyBlock, '\0');
  while (ok) {
    std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
    if (got > 0) ok = out.Write(std::string_view(block.data(), got));
    if (got < block.size()) break;
  }
  ok = ok && !std::ferror(in.get());
  in.reset();
  return ok && gateway.deferredSync.Commit(out) ? DataFileResult::kWritten
                                                : DataFileResult::kNotWritten;
}

// Clears an earlier run's compressor output (gzip refuses to write over
// it) and keeps a copy of the batch while it is compressed. False, logged,
// when the copy can't be made.
bool KeepCopyWhileCompressed(Gateway& gateway, const std::string& batchPath) {
  RemoveFile(batchPath + ".Z");
  RemoveFile(batchPath + ".gz");
  RemoveFile(HeldPath(batchPath));
  if (CopyFile(batchPath, HeldPath(batchPath))) return true;
  gateway.log(0, "snews: cannot keep a copy of %s while it is compressed, not packed",
              batchPath.c_str());
  return false;
}

// Compress mode: the compressor's output becomes the data file. The
// compressor takes the batch away, so a copy of it is held (synced: while
// the compressor runs it is the only one) and put back when the batch can't
// be packed; the unit's commit removes it with the compressor's output.
Outcome PackCompressedBatch(Gateway& gateway, const SystemEntry& system,
                            const std::string& batchPath, const DrawnSpoolName& data) {
  std::string compressed = CompressedPath(system, batchPath);
  std::string held = HeldPath(batchPath);
  if (!KeepCopyWhileCompressed(gateway, batchPath)) return Outcome::kTryAgainLater;
  auto giveUp = [&] {
    RemoveFile(compressed);
    RestoreHeldBatch(gateway, batchPath);
    gateway.log(0, "snews: %s stays for the next run", batchPath.c_str());
    return Outcome::kTryAgainLater;
  };
  if (system.compressorProgram.empty()) {
    gateway.log(0, "snews: no compressor configured for %s, batch not packed", system.name.c_str());
    return giveUp();
  }
  std::string tail =
      system.compressorArguments.empty() ? batchPath : system.compressorArguments + " " + batchPath;
  if (RunProgram(system.compressorProgram + " " + tail) != 0) {
    gateway.log(0, "snews: failed to spawn %s %s", system.compressorProgram.c_str(), tail.c_str());
    return giveUp();
  }
  DataFileResult written =
      WriteDataFile(gateway, compressed, Format("#! %s\n", system.unbatcherName.c_str()), data);
  if (written != DataFileResult::kWritten) {
    gateway.log(0,
                written == DataFileResult::kNoSource ? "snews: failed to open %s"
                                                     : "snews: failed to create %s",
                written == DataFileResult::kNoSource ? compressed.c_str() : data.path.c_str());
    return giveUp();
  }
  if (!QueueJob(gateway, system.name, data, BatchExecuteText(gateway, system.name, data.seq),
                "batch"))
    return giveUp();
  // (A compressor that left the batch: it goes too.)
  DeferredSyncSet& set = gateway.deferredSync;
  if (!set.RemoveAfterCommit(held) || !set.RemoveAfterCommit(compressed) ||
      !set.RemoveAfterCommit(batchPath)) {
    gateway.log(0, "snews: cannot remove %s: %s", held.c_str(), std::strerror(errno));
    return giveUp();
  }
  return Outcome::kDone;
}

// The batch given a second name, the data file's temporary one, which takes
// the data file's name at the unit's commit: the same bytes as a copy,
// without copying them. Only where the file is what a copy made now would
// be: a regular file of this process's user, of the group and with the
// mode a new file gets there. False (nothing made) otherwise: then it is
// copied.
bool LinkAsDataFile(Gateway& gateway, const std::string& batchPath, const DrawnSpoolName& data) {
  struct stat batch {};
  struct stat directory {};
  if (::lstat(batchPath.c_str(), &batch) != 0 || !S_ISREG(batch.st_mode) ||
      ::stat(DirectoryOf(data.path).c_str(), &directory) != 0)
    return false;
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  const gid_t group = (directory.st_mode & S_ISGID) != 0 ? directory.st_gid : ::getegid();
  if (batch.st_uid != ::geteuid() || batch.st_gid != group ||
      (batch.st_mode & 07777) != (0666 & ~mask))
    return false;
  std::string temporary = TemporaryNameOf(data.path);
  if (::link(batchPath.c_str(), temporary.c_str()) != 0) return false;
  if (gateway.deferredSync.AddNewName(temporary, data.path, false)) return true;
  (void)::unlink(temporary.c_str());
  return false;
}

// Batch mode: the plain batch becomes the data file as it is: the batch
// under a second name (or a copy), and the batch's own name goes at the
// commit that names the data file and queues its job. (Moved, a run killed
// before its execute file and command line were written would leave the
// articles in a data file no job names, and no batch to pack again.)
Outcome PackPlainBatch(Gateway& gateway, const SystemEntry& system, const std::string& batchPath,
                       const DrawnSpoolName& data) {
  if (!LinkAsDataFile(gateway, batchPath, data) &&
      WriteDataFile(gateway, batchPath, "", data) != DataFileResult::kWritten) {
    gateway.log(0, "snews: cannot copy %s to %s: %s, batch not packed", batchPath.c_str(),
                data.path.c_str(), std::strerror(errno));
    return Outcome::kTryAgainLater;
  }
  if (!QueueJob(gateway, system.name, data, BatchExecuteText(gateway, system.name, data.seq),
                "batch"))
    return Outcome::kTryAgainLater;
  if (!gateway.deferredSync.RemoveAfterCommit(batchPath)) {
    gateway.log(0, "snews: cannot remove %s: %s", batchPath.c_str(), std::strerror(errno));
    return Outcome::kTryAgainLater;
  }
  return Outcome::kDone;
}

// The neighbour's collecting batch handed to uux (the Uux setting): as it
// is, or compressed as for a spooled job. The batch goes only once uux has
// it; a failure leaves it for the next run. (A run killed after uux took the
// batch and before it was removed sends the articles once more; the
// neighbour's history drops them.)
Outcome PackBatchThroughUux(Gateway& gateway, const SystemEntry& system,
                            const std::string& batchPath) {
  std::string data;
  std::string compressed = CompressedPath(system, batchPath);
  std::string held = HeldPath(batchPath);
  auto giveUp = [&] {
    if (system.batchMode == 2) {
      RemoveFile(compressed);
      RestoreHeldBatch(gateway, batchPath);
    }
    gateway.log(0, "snews: %s stays for the next run", batchPath.c_str());
    return Outcome::kTryAgainLater;
  };
  if (system.batchMode == 2) {
    if (!KeepCopyWhileCompressed(gateway, batchPath)) return Outcome::kTryAgainLater;
    if (system.compressorProgram.empty()) {
      gateway.log(0, "snews: no compressor configured for %s, batch not packed",
                  system.name.c_str());
      return giveUp();
    }
    std::string tail = system.compressorArguments.empty()
                           ? batchPath
                           : system.compressorArguments + " " + batchPath;
    if (RunProgram(system.compressorProgram + " " + tail) != 0) {
      gateway.log(0, "snews: failed to spawn %s %s", system.compressorProgram.c_str(),
                  tail.c_str());
      return giveUp();
    }
    WholeFile bytes = ReadWholeFile(compressed, {.kinds = FileKinds::kAny});
    if (!bytes.read()) {
      gateway.log(0, "snews: failed to open %s", compressed.c_str());
      return giveUp();
    }
    data = Format("#! %s\n", system.unbatcherName.c_str());
    data += bytes.bytes;
  } else {
    WholeFile bytes = ReadWholeFile(batchPath, {.kinds = FileKinds::kAny});
    if (!bytes.read()) {
      gateway.log(0, "snews: cannot read %s: %s, batch not packed", batchPath.c_str(),
                  std::strerror(bytes.error));
      return Outcome::kTryAgainLater;
    }
    data = std::move(bytes.bytes);
  }
  if (!RunUux(gateway, UuxNewsArguments(gateway, system.name), data, "snews",
              "the batch for " + system.name))
    return giveUp();
  // The held copy goes first: a run killed now must not put the batch back.
  RemoveFile(held);
  RemoveFile(compressed);
  if (FileExists(batchPath) && !RemoveFile(batchPath))
    gateway.log(0, "snews: cannot remove %s", batchPath.c_str());
  return Outcome::kDone;
}

}  // namespace

Outcome QueueArticle(Gateway& gateway, std::string_view article, const std::string& systemName) {
  const SystemEntry* system = FindSystem(gateway.tables, systemName);
  if (system == nullptr) {
    gateway.log(0, "snews: no system %s, article not queued", systemName.c_str());
    return Outcome::kTryAgainLater;
  }
  ++gateway.stats.articlesQueued;
  if (system->batchMode == 1 || system->batchMode == 2)
    return AppendToBatch(gateway, *system, article);
  if (QueuesThroughUux(gateway))
    return RunUux(gateway, UuxNewsArguments(gateway, system->name), article, "snews",
                  "an article for " + system->name)
               ? Outcome::kDone
               : Outcome::kTryAgainLater;
  return QueueSingleArticle(gateway, *system, article);
}

Outcome PackNewsBatch(Gateway& gateway, const std::string& systemName) {
  const SystemEntry* system = FindSystem(gateway.tables, systemName);
  if (system == nullptr) return Outcome::kDone;
  std::string batchPath = NewsBatchPath(gateway, system->name);
  // Whatever was appended in deferred mode is durable before it is packed.
  // (Closed inside a unit, its record stays until the packing's commit.)
  bool closed = false;
  {
    DeferredSyncScope closing(gateway.deferredSync);
    closed = gateway.deferredSync.Close(batchPath);
  }
  if (!closed) {
    gateway.log(0, "snews: cannot make %s durable, batch not packed", batchPath.c_str());
    return Outcome::kTryAgainLater;
  }
  if (!FileExists(batchPath)) return Outcome::kDone;

  gateway.log(0, "uuxqt: packing for %s", system->name.c_str());
  if (QueuesThroughUux(gateway)) return PackBatchThroughUux(gateway, *system, batchPath);
  std::optional<DrawnSpoolName> data;
  {
    // kelpie.dat, saved ahead for the name, is synced by the packing's commit.
    DeferredSyncScope drawing(gateway.deferredSync);
    data = DrawOutgoingName(gateway, system->name, OutgoingFile::kData);
  }
  if (!data) {
    gateway.log(0, "snews: no free data file name for %s, batch not packed", system->name.c_str());
    return Outcome::kTryAgainLater;
  }
  // The packing is one unit of work: the data file and the execute file
  // take their names at its commit, the send lines follow them, and the
  // batch (in Compress mode the copy held for the compressor) goes after
  // them. A run stopped before the commit leaves only temporary files, and
  // the batch (or the held copy, put back) to pack again; one stopped after
  // it has the next start give the names, append the lines and remove the
  // batch: either way its articles go out once.
  DeferredSyncSet& set = gateway.deferredSync;
  bool packed = false;
  {
    DeferredSyncScope packing(set);
    packed = (system->batchMode == 2
                  ? PackCompressedBatch(gateway, *system, batchPath, *data)
                  : PackPlainBatch(gateway, *system, batchPath, *data)) == Outcome::kDone;
    if (packed && !set.Flush()) {
      for (const std::string& failure : set.failures())
        gateway.log(0, "snews: cannot queue the batch for %s: %s", system->name.c_str(),
                    failure.c_str());
      gateway.log(0, "snews: the job for %s is taken back, %s stays", system->name.c_str(),
                  batchPath.c_str());
      packed = false;
    }
  }
  if (!packed) {
    for (const std::string& line : set.Rollback()) gateway.log(1, "snews: undo: %s", line.c_str());
    if (system->batchMode == 2) {
      RemoveFile(CompressedPath(*system, batchPath));
      RestoreHeldBatch(gateway, batchPath);
    }
    return Outcome::kTryAgainLater;
  }
  for (const std::string& failure : set.failures())
    gateway.log(0, "snews: the job for %s is queued, but: %s", system->name.c_str(),
                failure.c_str());
  return Outcome::kDone;
}

void RepairNewsBatch(Gateway& gateway, const std::string& systemName) {
  const SystemEntry* system = FindSystem(gateway.tables, systemName);
  if (system == nullptr) return;
  std::string path = NewsBatchPath(gateway, system->name);
  if (!gateway.deferredSync.Close(path))
    gateway.log(0, "snews: cannot make %s durable", path.c_str());
  RestoreHeldBatch(gateway, path);
  // A batch the journal names taken was queued as a job by a run stopped
  // before it could remove the batch.
  if (std::optional<FileIdentity> identity = IdentifyFile(path);
      identity && gateway.deferredSync.WasTaken(*identity)) {
    if (RemoveFile(path))
      gateway.log(0, "snews: removed %s: it was queued by a run stopped before removing it",
                  path.c_str());
  }
  // A compressor's output left by a killed run never holds work alone: with
  // the job not yet queued the held copy is back as the batch, with the job
  // queued its data file holds the articles.
  for (const char* extension : {".gz", ".Z"}) {
    std::string compressed = path + extension;
    if (FileExists(compressed) && RemoveFile(compressed))
      gateway.log(0, "snews: removed %s, left by a run stopped while packing", compressed.c_str());
  }
  std::optional<std::int64_t> size = FileSize(path);
  if (!size) return;

  std::int64_t whole = 0;
  {
    FileHandle file = OpenFile(path, "rb");
    if (!file) return;
    while (whole < *size) {
      if (std::fseek(file.get(), static_cast<long>(whole), SEEK_SET) != 0) break;
      EntryHead head = ReadEntryHead(file.get());
      if (!head.asWritten ||
          head.length > *size - whole - static_cast<std::int64_t>(head.writtenSize))
        break;
      whole += static_cast<std::int64_t>(head.writtenSize) + head.length;
    }
  }
  if (whole == *size && whole > 0) return;
  // An empty batch too: a run killed between creating it and its first
  // append left it, and packed it would be an empty job.
  if (whole == 0) {
    if (RemoveFile(path))
      gateway.log(0,
                  "snews: removed %s: it held no whole article (a run was stopped while appending)",
                  path.c_str());
    return;
  }
  FileHandle file = OpenFile(path, "r+b");
  if (file && TruncateOpenFile(file.get(), whole))
    gateway.log(0, "snews: cut %s back to its last whole article (%lld of %lld bytes)",
                path.c_str(), static_cast<long long>(whole), static_cast<long long>(*size));
  else
    gateway.log(0, "snews: cannot cut the torn end off %s", path.c_str());
}

}  // namespace kelpie
