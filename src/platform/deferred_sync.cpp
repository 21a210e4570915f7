#include "platform/deferred_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/durable_io.h"
#include "platform/fs.h"

namespace kelpie {
namespace {

std::string FailureText(const std::string& path, int error) {
  return path + ": " + (error == 0 ? std::string("failed") : std::string(std::strerror(error)));
}

// The directory of `path` as DirectoryOf gives it, without a copy.
std::string_view DirectoryPart(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return std::string_view(path).substr(0, slash);
}

bool HasDirectoryOf(const std::vector<std::string>& directories, const std::string& path) {
  std::string_view directory = DirectoryPart(path);
  // Most paths share their directory with the one added last.
  return std::find(directories.rbegin(), directories.rend(), directory) != directories.rend();
}

void AddDirectoryOf(std::vector<std::string>& directories, const std::string& path) {
  if (!HasDirectoryOf(directories, path)) directories.emplace_back(DirectoryPart(path));
}

}  // namespace

HeldFile* DeferredSyncSet::Find(const std::string& path) const {
  for (const std::unique_ptr<HeldFile>& file : files_)
    if (file->path() == path) return file.get();
  return nullptr;
}

HeldFile& DeferredSyncSet::Add(std::unique_ptr<HeldFile> file) {
  if (files_.size() >= kMaxHeldFiles) {
    if (!FlushOne(*files_.front()))
      earlyFailures_.insert(earlyFailures_.end(), failures_.begin(), failures_.end());
    failures_.clear();
    files_.erase(files_.begin());
  }
  file->SetBeforeWrite([this] { return journal_.SaveRecords(); });
  files_.push_back(std::move(file));
  return *files_.back();
}

bool DeferredSyncSet::FlushOne(HeldFile& file) {
  // A file made in this unit that leaves it early takes its name now: it
  // is recorded first as one that did not exist, for a unit given up or
  // killed to remove it.
  if (file.WaitingName() && !(journal_.Record({file.path()}) && journal_.SaveRecords())) {
    failures_.push_back(FailureText("the undo journal", errno));
    file.Rollback();
    return false;
  }
  if (!file.Flush()) {
    failures_.push_back(FailureText(file.path(), file.error()));
    return false;
  }
  return true;
}

bool DeferredSyncSet::SyncDirectories(const std::vector<std::string>& directories) {
  bool ok = true;
  for (const std::string& directory : directories) {
    if (!SyncDirectoryOf(directory + "/.")) {
      failures_.push_back(FailureText(directory, errno));
      ok = false;
    }
  }
  return ok;
}

bool DeferredSyncSet::Flush(const std::optional<FileIdentity>& taken) {
  return CommitUnit(taken, false);
}

bool DeferredSyncSet::WriteOutHeldFiles(std::vector<std::string>& written) {
  // A file that failed was put back as it was and leaves the set.
  for (auto it = files_.begin(); it != files_.end();) {
    HeldFile& file = **it;
    if (!file.WriteOut()) {
      failures_.push_back(FailureText(file.path(), file.error()));
      it = files_.erase(it);
      continue;
    }
    if (file.HasUnsynced()) written.push_back(file.dataPath());
    ++it;
  }
  return failures_.empty();
}

bool DeferredSyncSet::PublishHeldFiles() {
  std::vector<std::string> published;
  for (const std::unique_ptr<HeldFile>& file : files_) {
    switch (file->Publish()) {
      case PublishStep::kNone:
        break;
      case PublishStep::kWritten:
        published.push_back(file->path());
        break;
      case PublishStep::kFailed:
        failures_.push_back(FailureText(file->path(), file->error()));
        break;
    }
  }
  if (!failures_.empty()) return false;
  if (published.size() > kSyncEachLimit) {
    std::vector<std::string> directories;
    for (const std::string& path : published) AddDirectoryOf(directories, path);
    if (!SyncFileSystemsOf(directories)) return false;
  } else {
    for (const std::string& path : published) {
      if (!SyncPath(path)) {
        failures_.push_back(FailureText(path, errno));
        return false;
      }
    }
  }
  return true;
}

JournalCommit DeferredSyncSet::GatherCommit(const std::optional<FileIdentity>& taken,
                                            bool closing) {
  JournalCommit commit;
  for (const std::unique_ptr<HeldFile>& file : files_) {
    // A file made in the unit takes its name first (in a last commit, which
    // records no held file, as a plain name).
    if (const std::string* temporary = file->WaitingName())
      (closing ? commit.names : commit.heldNew).push_back({*temporary, file->path(), false});
    else
      commit.held.push_back(file->path());
  }
  commit.taken = taken;
  commit.appends = std::move(heldAppends_);
  heldAppends_.clear();
  commit.patches = std::move(heldPatches_);
  heldPatches_.clear();
  commit.names.insert(commit.names.end(), names_.begin(), names_.end());
  commit.removals = removals_;
  // The files are done with: a last commit records none of them (one that
  // adds nothing is not made; the journal's records then stand for the
  // files as they are).
  if (closing && !journal_.IsUnchangedBy(commit)) commit.held.clear();
  return commit;
}

bool DeferredSyncSet::CommitUnit(const std::optional<FileIdentity>& taken, bool closing) {
  // Files waiting in a group are made first; a failure fails the commit.
  (void)WriteWaitingFiles();
  failures_ = std::move(earlyFailures_);
  earlyFailures_.clear();
  // The held files write out what they gathered, synced below with the
  // rest of the unit's work.
  std::vector<std::string> written;
  if (!WriteOutHeldFiles(written) || !failures_.empty()) return false;
  JournalCommit commit = GatherCommit(taken, closing);
  // A last commit that only replaces files written whole and synced (the
  // state files) may see its renames, the journal's among them, made
  // durable in any order: CloseAll syncs their directories once after them.
  const bool replacesOnly = closing && !taken && commit.removals.empty() &&
                            commit.appends.empty() && commit.patches.empty() &&
                            std::all_of(commit.names.begin(), commit.names.end(),
                                        [](const PendingName& name) { return name.replace; });
  std::vector<PendingName> heldNames = commit.heldNew;
  if (closing) heldNames.assign(commit.names.begin(), commit.names.end() - names_.size());
  for (const PendingName& name : names_) written.push_back(name.temporary);
  written.insert(written.end(), unsynced_.begin(), unsynced_.end());
  written.insert(written.end(), created_.begin(), created_.end());
  // The names of the files written under them are durable before the
  // commit holds their send lines.
  for (const std::string& directory : createdDirectories_)
    if (std::find(doneDirectories_.begin(), doneDirectories_.end(), directory) ==
        doneDirectories_.end())
      doneDirectories_.push_back(directory);
  // One syncfs serves all when it saves syncs: it also syncs the journal
  // written before it, and what the commit before did.
  bool wholeFileSystem =
      written.size() + doneFiles_.size() + doneDirectories_.size() + 1 > kSyncEachLimit;
  switch (journal_.Prepare(std::move(commit), !wholeFileSystem)) {
    case JournalStep::kFailed:
      failures_.push_back(FailureText("the undo journal", errno));
      return false;
    case JournalStep::kUnchanged:
      // (Without a journal, what the held files wrote is synced still.)
      if (!written.empty() && !SyncWritten(written, wholeFileSystem)) return false;
      for (const std::unique_ptr<HeldFile>& file : files_) file->Synced();
      if (closing) files_.clear();
      return true;
    case JournalStep::kPrepared:
      break;
  }
  // What a format shows only once the bytes before it are durable (an
  // echomail packet's first message type) follows the sync, synced again.
  if (!SyncWritten(written, wholeFileSystem) || !PublishHeldFiles()) {
    journal_.Abandon();
    // Each held file written since its last flush is put back and leaves.
    std::erase_if(files_, [](const std::unique_ptr<HeldFile>& file) {
      if (!file->HasUnsynced()) return false;
      file->Rollback();
      return true;
    });
    return false;
  }
  if (!FinishCommit(!replacesOnly)) return false;
  // The commit holds the held files at their new state.
  for (const std::unique_ptr<HeldFile>& file : files_) file->Synced();
  if (closing) files_.clear();
  NameHeldFiles(heldNames);
  return true;
}

void DeferredSyncSet::NameHeldFiles(const std::vector<PendingName>& names) {
  for (const PendingName& name : names) AddDirectoryOf(doneDirectories_, name.path);
  // A file whose name could not be given (it stays to give, in the
  // journal) is closed: nothing more goes into its temporary file.
  std::erase_if(files_, [](const std::unique_ptr<HeldFile>& file) {
    const std::string* temporary = file->WaitingName();
    return temporary != nullptr && (FileExists(*temporary) || !file->Named());
  });
}

bool DeferredSyncSet::FinishCommit(bool syncJournalDirectory) {
  std::vector<std::string> done;
  for (const PendingName& name : names_) AddDirectoryOf(done, name.path);
  for (const FileIdentity& removal : removals_) AddDirectoryOf(done, removal.path);
  if (!syncJournalDirectory && journal_.IsStarted()) AddDirectoryOf(done, journal_.path());
  bool unfinished = false;
  failedAppends_.clear();
  if (!journal_.Finish(unfinished, syncJournalDirectory)) {
    failures_.push_back(FailureText("the undo journal", errno));
    return false;
  }
  ++commitsMade_;
  names_.clear();
  unsynced_.clear();
  created_.clear();
  createdPaths_.clear();
  createdIndexed_ = 0;
  createdDirectories_.clear();
  pendingPaths_.clear();
  writableDirectories_.clear();
  doneDirectories_ = std::move(done);
  doneFiles_ = journal_.appendedFiles();
  if (!doneFiles_.empty() || unfinished) ++appendsMade_;
  // Without a journal the appends were synced.
  if (!journal_.IsStarted()) doneFiles_.clear();
  for (const std::string& file : doneFiles_) AddDirectoryOf(doneDirectories_, file);
  // The commit holds the work: the inputs go. A name or an append that
  // failed stays in the journal, to be done at the next commit or start;
  // so does a removal that failed.
  if (unfinished) {
    int error = errno;
    for (const PendingAppend& append : journal_.contents().appends)
      if (std::find(failedAppends_.begin(), failedAppends_.end(), append.path) ==
          failedAppends_.end())
        failedAppends_.push_back(append.path);
    failures_.push_back(FailureText("a name or an append the commit holds", error));
  }
  for (const FileIdentity& removal : removals_) {
    if (!RemoveFile(removal.path) && errno != ENOENT)
      failures_.push_back(FailureText(removal.path, errno));
  }
  removals_.clear();
  removingPaths_.clear();
  return true;
}

bool DeferredSyncSet::SyncWritten(const std::vector<std::string>& files, bool wholeFileSystem) {
  if (files.empty() && doneDirectories_.empty() && doneFiles_.empty() && !wholeFileSystem)
    return true;
  bool ok = true;
  // A directory gone since holds nothing to sync.
  std::erase_if(doneDirectories_,
                [](const std::string& directory) { return !IsDirectory(directory); });
  if (!wholeFileSystem) {
    for (const std::string& file : files) {
      if (!SyncPath(file)) {
        failures_.push_back(FailureText(file, errno));
        ok = false;
      }
    }
    for (const std::string& file : doneFiles_)
      if (!SyncPath(file) && errno != ENOENT) {
        failures_.push_back(FailureText(file, errno));
        ok = false;
      }
    for (const std::string& file : unsynced_) AddDirectoryOf(doneDirectories_, file);
    ok = SyncDirectories(doneDirectories_) && ok;
  } else {
    // One syncfs for each file system the files, the directories and the
    // journal are on.
    std::vector<std::string> directories = doneDirectories_;
    for (const std::string& file : files) AddDirectoryOf(directories, file);
    if (journal_.IsStarted()) AddDirectoryOf(directories, journal_.path());
    ok = SyncFileSystemsOf(directories);
  }
  if (ok) {
    doneDirectories_.clear();
    doneFiles_.clear();
  }
  return ok;
}

bool DeferredSyncSet::SyncFileSystemsOf(const std::vector<std::string>& directories) {
  bool ok = true;
  std::vector<dev_t> devices;
  for (const std::string& directory : directories) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone since: nothing in it to sync
      failures_.push_back(FailureText(directory, errno));
      ok = false;
      continue;
    }
    if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) continue;
    devices.push_back(st.st_dev);
    if (!SyncFileSystemOf(directory)) {
      failures_.push_back(FailureText(directory, errno));
      ok = false;
    }
  }
  return ok;
}

bool DeferredSyncSet::Commit(AtomicFile& file) {
  if (!Deferring()) return file.Commit();
  std::optional<std::string> temporary = file.HandOver();
  return temporary &&
         AddNewName(std::move(*temporary), file.finalPath(), file.mode() == CommitMode::kReplace);
}

bool DeferredSyncSet::AddNewName(std::string temporary, std::string path, bool replace) {
  PendingName name{std::move(temporary), std::move(path), replace};
  if (Deferring()) {
    // A rename that could not be made at the commit is refused now.
    if (!MayChangeDirectoryOf(name.path) || !MayChangeDirectoryOf(name.temporary)) return false;
    pendingPaths_.insert(name.path);
    names_.push_back(std::move(name));
    return true;
  }
  bool ok = SyncPath(name.temporary) && ApplyPendingName(name) && SyncDirectoryOf(name.path);
  if (!ok) {
    int error = errno;
    (void)::unlink(name.temporary.c_str());
    errno = error;
  }
  return ok;
}

bool DeferredSyncSet::MayChangeDirectoryOf(const std::string& path) {
  std::string directory = DirectoryOf(path);
  if (writableDirectories_.contains(directory)) return true;
  if (::access(directory.c_str(), W_OK | X_OK) != 0) return false;
  writableDirectories_.insert(std::move(directory));
  return true;
}

void DeferredSyncSet::AddUnsynced(const std::string& path) {
  if (std::find(unsynced_.begin(), unsynced_.end(), path) == unsynced_.end())
    unsynced_.push_back(path);
}

bool DeferredSyncSet::RemoveAfterCommit(const std::string& path) {
  return RemoveNamed(path, std::nullopt);
}

bool DeferredSyncSet::RemoveAfterCommit(const FileIdentity& identity) {
  return RemoveNamed(identity.path, identity);
}

bool DeferredSyncSet::IsCreated(const std::string& path) const {
  if (std::any_of(waiting_.begin(), waiting_.end(),
                  [&](const NewFileBytes& file) { return file.path == path; }))
    return true;
  // A path in none of their directories is none of them: no index is made.
  if (!HasDirectoryOf(createdDirectories_, path)) return false;
  for (; createdIndexed_ < created_.size(); ++createdIndexed_)
    createdPaths_.insert(created_[createdIndexed_]);
  return createdPaths_.contains(path);
}

bool DeferredSyncSet::RemoveNamed(const std::string& path, std::optional<FileIdentity> identity) {
  if (std::erase_if(waiting_, [&](const NewFileBytes& file) { return file.path == path; }) > 0)
    return true;
  if (IsCreated(path)) {
    // Written under its name in this unit and given up: it goes now.
    (void)::unlink(path.c_str());
    createdPaths_.erase(path);
    auto found = std::find(created_.rbegin(), created_.rend(), path);
    if (found != created_.rend()) created_.erase(std::next(found).base());
    createdIndexed_ = created_.size();
    return true;
  }
  for (auto it = names_.begin(); pendingPaths_.contains(path) && it != names_.end(); ++it) {
    if (it->path != path) continue;
    // Written and given up in the same unit: it never gets its name. A
    // replacing name leaves the file it would have replaced to go too.
    bool replace = it->replace;
    (void)::unlink(it->temporary.c_str());
    names_.erase(it);
    pendingPaths_.erase(path);
    if (!replace) return true;
    break;
  }
  if (!Deferring()) return RemoveFile(path) || errno == ENOENT;
  // A removal that could not be made at the commit is refused now.
  if (!MayChangeDirectoryOf(path)) return false;
  if (!identity) identity = IdentifyFile(path);
  if (!identity) return errno == ENOENT;
  removingPaths_.insert(path);
  removals_.push_back(std::move(*identity));
  return true;
}

void DeferredSyncSet::Supersede(const std::string& path) {
  if (!pendingPaths_.contains(path)) return;
  std::erase_if(names_, [&](const PendingName& name) {
    if (name.path != path) return false;
    (void)::unlink(name.temporary.c_str());
    return true;
  });
  pendingPaths_.erase(path);
}

void DeferredSyncSet::RemoveCreated(std::size_t from) {
  // The files waiting come after those made.
  if (from >= created_.size()) {
    if (waiting_.size() > from - created_.size()) waiting_.resize(from - created_.size());
    return;
  }
  waiting_.clear();
  for (std::size_t i = from; i < created_.size(); ++i) {
    (void)::unlink(created_[i].c_str());
    if (i < createdIndexed_) createdPaths_.erase(created_[i]);
  }
  if (created_.size() > from) created_.resize(from);
  createdIndexed_ = std::min(createdIndexed_, created_.size());
}

namespace {

// A path that can stand on a line of the journal.
bool IsJournalPath(std::string_view path) {
  return !path.empty() &&
         std::none_of(path.begin(), path.end(), [](char c) { return c == '\n' || c == '\0'; });
}

// Creates the file whole under its name, never over another; false (errno
// set) when it could not be, and none is left.
bool CreateWhole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool written = fd >= 0 && WriteAll(fd, bytes);
  int error = errno;
  if (fd >= 0 && ::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written && fd >= 0) (void)::unlink(path.c_str());
  errno = error;
  return written;
}

}  // namespace

std::optional<std::size_t> DeferredSyncSet::WriteUnannounced(const std::vector<NewFile>& files) {
  if (Deferring() && groupSize_ > 0) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!IsJournalPath(files[i].path)) {
        errno = EINVAL;
        return i;
      }
    }
    for (const NewFile& file : files)
      waiting_.push_back({std::string(file.path), std::string(file.bytes)});
    if (waiting_.size() >= groupSize_) (void)WriteWaitingFiles();
    return std::nullopt;
  }
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const NewFile& file : files) paths.emplace_back(file.path);
  if (!Deferring() || !journal_.RecordCreated(paths)) {
    if (!Deferring()) errno = EINVAL;
    return std::size_t{0};
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (CreateWhole(paths[i], files[i].bytes)) {
      AddDirectoryOf(createdDirectories_, paths[i]);
      created_.push_back(paths[i]);
      continue;
    }
    // None of them is left; a name another file took keeps no record, as
    // the next start would remove that file.
    int error = errno;
    RemoveCreated(created_.size() - i);
    if (error == EEXIST) (void)journal_.ForgetCreated(paths[i]);
    errno = error;
    return i;
  }
  return std::nullopt;
}

bool DeferredSyncSet::WriteWaitingFiles() {
  if (waiting_.empty()) return true;
  std::vector<NewFileBytes> group = std::move(waiting_);
  waiting_.clear();
  std::vector<std::string> paths;
  paths.reserve(group.size());
  for (const NewFileBytes& file : group) paths.push_back(file.path);
  if (!journal_.RecordCreated(paths)) {
    earlyFailures_.push_back(FailureText("the undo journal", errno));
    return false;
  }
  for (NewFileBytes& file : group) {
    if (CreateWhole(file.path, file.bytes)) {
      AddDirectoryOf(createdDirectories_, file.path);
      created_.push_back(std::move(file.path));
      continue;
    }
    // The unit is given up; a name another file took keeps no record, as
    // the next start would remove that file. The names after it were never
    // made: the next start finds none of them.
    int error = errno;
    if (error == EEXIST) (void)journal_.ForgetCreated(file.path);
    earlyFailures_.push_back(FailureText(file.path, error));
    return false;
  }
  return true;
}

void DeferredSyncSet::ForgetPending() {
  RemoveCreated(0);
  for (const PendingName& name : names_) (void)::unlink(name.temporary.c_str());
  names_.clear();
  pendingPaths_.clear();
  removingPaths_.clear();
  writableDirectories_.clear();
  // A file saved ahead in place (kelpie.dat) stays to sync: names drawn
  // from it may be given by a later commit.
  removals_.clear();
}

bool DeferredSyncSet::HoldAppend(const std::string& path, std::string bytes,
                                 const std::string& checkPath) {
  PendingAppend append{path, std::move(bytes), checkPath, 0};
  if (Deferring()) {
    heldAppends_.push_back(std::move(append));
    return true;
  }
  ++appendsMade_;
  return ApplyPendingAppend(append);
}

bool DeferredSyncSet::HoldPatch(const std::string& path, std::int64_t offset, std::string bytes,
                                std::shared_ptr<Descriptor> descriptor) {
  PendingPatch patch{path, offset, std::move(bytes), std::move(descriptor)};
  if (!Deferring()) return ApplyPendingPatch(patch, false);
  heldPatches_.push_back(std::move(patch));
  return true;
}

std::vector<std::string> DeferredSyncSet::Rollback(const UnitMark& from) {
  for (const std::unique_ptr<HeldFile>& file : files_) file->Rollback();
  files_.clear();
  earlyFailures_.clear();
  // What the unit gathered before `from` stays for its commit.
  if (from.names != 0 || from.removals != 0 || from.appends != 0 || from.patches != 0 ||
      from.created != 0) {
    RemoveCreated(from.created);
    for (std::size_t i = from.names; i < names_.size(); ++i) {
      (void)::unlink(names_[i].temporary.c_str());
      pendingPaths_.erase(names_[i].path);
    }
    if (names_.size() > from.names) names_.resize(from.names);
    for (std::size_t i = from.removals; i < removals_.size(); ++i)
      removingPaths_.erase(removals_[i].path);
    if (removals_.size() > from.removals) removals_.resize(from.removals);
    if (heldAppends_.size() > from.appends) heldAppends_.resize(from.appends);
    if (heldPatches_.size() > from.patches) heldPatches_.resize(from.patches);
  } else {
    heldAppends_.clear();
    heldPatches_.clear();
    ForgetPending();
  }
  std::vector<std::string> report;
  (void)journal_.Undo(report);
  return report;
}

bool DeferredSyncSet::Close(const std::string& path) {
  failures_.clear();
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if ((*it)->path() != path) continue;
    bool ok = FlushOne(**it);
    files_.erase(it);
    if (!ok) return false;
    break;
  }
  if (!Deferring() && !journal_.Release(path)) {
    failures_.push_back(FailureText("the undo journal", errno));
    return false;
  }
  return true;
}

bool DeferredSyncSet::CloseAll() {
  bool ok = CommitUnit(std::nullopt, true);
  files_.clear();
  if (!ok) return false;
  // The renames, removals and appends of the last commit are durable
  // before the journal that holds them goes.
  bool wholeFileSystem = doneFiles_.size() + doneDirectories_.size() > kSyncEachLimit;
  if (!SyncWritten({}, wholeFileSystem)) return false;
  if (!journal_.Close()) {
    failures_.push_back(FailureText("the undo journal", errno));
    return false;
  }
  return true;
}

}  // namespace kelpie
