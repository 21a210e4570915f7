#include "platform/undo_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/append_file.h"
#include "platform/atomic_file.h"
#include "platform/confined_path.h"
#include "platform/durable_io.h"
#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/regular_file.h"

namespace kelpie {

namespace {

// Appends the hex of `bytes` to `text`.
void AppendHex(std::string& text, std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::size_t at = text.size();
  text.resize(at + 2 * bytes.size());
  char* out = text.data() + at;
  for (unsigned char c : bytes) {
    *out++ = kDigits[c >> 4];
    *out++ = kDigits[c & 15];
  }
}

}  // namespace

std::string HexOf(const std::string& bytes) {
  std::string hex;
  AppendHex(hex, bytes);
  return hex;
}

namespace {

constexpr std::string_view kFirstLine = "kelpie undo journal 1";
constexpr std::int64_t kTailSize = 2;
// The longest append to do, and check path, a journal line holds.
constexpr std::size_t kLongestAppend = 1 << 16;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> BytesOfHex(std::string_view hex, std::size_t longest = kTailSize) {
  if (hex.size() % 2 != 0 || hex.size() > 2 * longest) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

// The next blank-separated word of `line` from `pos`; none at the end.
std::optional<std::string_view> NextWord(std::string_view line, std::size_t& pos) {
  if (pos >= line.size()) return std::nullopt;
  std::size_t blank = line.find(' ', pos);
  if (blank == std::string_view::npos || blank == pos) return std::nullopt;
  std::string_view word = line.substr(pos, blank - pos);
  pos = blank + 1;
  return word;
}

// A path read from a journal line: none when empty or when it holds a zero
// byte (the system would take the name as cut short there).
std::optional<std::string> PathOf(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

template <typename Number>
std::optional<Number> NumberOf(std::optional<std::string_view> word) {
  if (!word || word->empty() || word->size() > 20) return std::nullopt;
  std::size_t start = (*word)[0] == '-' ? 1 : 0;
  if (start == word->size()) return std::nullopt;
  unsigned long long value = 0;
  for (std::size_t i = start; i < word->size(); ++i) {
    char c = (*word)[i];
    if (c < '0' || c > '9') return std::nullopt;
    unsigned long long next = value * 10 + static_cast<unsigned>(c - '0');
    if (next / 10 != value) return std::nullopt;
    value = next;
  }
  if constexpr (std::is_signed_v<Number>) {
    if (value > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
    return static_cast<Number>(start == 1 ? -static_cast<std::int64_t>(value)
                                          : static_cast<std::int64_t>(value));
  } else {
    if (start == 1) return std::nullopt;
    return static_cast<Number>(value);
  }
}

// The last bytes (at most kTailSize) before `length` of the open file.
std::optional<std::string> ReadTail(int fd, std::int64_t length) {
  std::int64_t from = length > kTailSize ? length - kTailSize : 0;
  std::string tail(static_cast<std::size_t>(length - from), '\0');
  if (tail.empty()) return tail;
  ssize_t got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
  if (got != static_cast<ssize_t>(tail.size())) return std::nullopt;
  return tail;
}

// How the file at `path` is now; none when it can't be read.
std::optional<RecordedFile> RecordNow(const std::string& path) {
  RecordedFile file;
  file.path = path;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return file;
    return std::nullopt;
  }
  struct stat st {};
  std::optional<std::string> tail;
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;  // the real cause, not a stale errno
  else if (!(tail = ReadTail(fd, static_cast<std::int64_t>(st.st_size))))
    error = errno != 0 ? errno : EIO;
  ::close(fd);
  if (!tail) {
    errno = error;
    return std::nullopt;
  }
  file.existed = true;
  file.length = static_cast<std::int64_t>(st.st_size);
  file.tail = *tail;
  return file;
}

// True when the file is now as it was recorded.
bool IsAsRecorded(const RecordedFile& now, const RecordedFile& recorded) {
  return now.existed == recorded.existed && now.length == recorded.length &&
         now.tail == recorded.tail;
}

void AddDirectory(std::vector<std::string>& directories, const std::string& path) {
  std::string directory = DirectoryOf(path);
  if (std::find(directories.begin(), directories.end(), directory) == directories.end())
    directories.push_back(std::move(directory));
}

// The largest journal read: its appends and names are bounded, and a run
// gathers a few thousand lines at most.
constexpr std::int64_t kLongestJournal = 64 << 20;

// The journal's lines that act on a path outside `directories`, or on a
// file no commit wrote, as text.
std::vector<std::string> RefusedLines(const JournalContents& contents,
                                      const std::vector<std::string>& directories) {
  std::vector<std::string> refused;
  auto check = [&](const char* kind, const std::string& path) {
    if (!IsConfinedPath(path, directories)) refused.push_back(std::string(kind) + " " + path);
  };
  for (const RecordedFile& file : contents.files) check(file.existed ? "F" : "N", file.path);
  for (const PendingAppend& append : contents.appends) {
    check("A", append.path);
    check("A (check file)", append.checkPath);
  }
  for (const PendingName& name : contents.names) {
    check("M", name.path);
    check("M (temporary)", name.temporary);
  }
  for (const FileIdentity& identity : contents.removals) check("R", identity.path);
  for (const PendingPatch& patch : contents.patches) check("P", patch.path);
  // A taken input ("T") is only compared with an input met later; it acts
  // on nothing by itself.
  for (std::string& line : refused) line += ", outside the site's directories";
  // A name is given only to a file written whole: a temporary that is a
  // directory or a link, or a name that is a directory, was never written
  // by a commit.
  for (const PendingName& name : contents.names) {
    struct stat st {};
    if (::lstat(name.temporary.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
      refused.push_back("M (temporary) " + name.temporary + ", not a regular file");
    if (::lstat(name.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      refused.push_back("M " + name.path + ", a directory");
  }
  return refused;
}

// Moves the journal aside for the sysop: "<path>.bad", or ".bad1" ... when
// that is taken. What became of it, for the report.
std::string MoveJournalAside(const std::string& path) {
  std::string aside = path + ".bad";
  for (int n = 1; FileExists(aside) && n < 100; ++n) aside = path + ".bad" + std::to_string(n);
  if (!FileExists(aside) && MoveFile(path, aside, CommitMode::kNewName))
    return "moved aside to " + aside;
  return "cannot be moved aside: " + std::string(std::strerror(errno != 0 ? errno : EIO));
}

std::string Failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
}

}  // namespace

FileIdentity IdentityOf(const struct stat& st, const std::string& path) {
  FileIdentity identity;
  identity.path = path;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.inode = static_cast<std::uint64_t>(st.st_ino);
  identity.size = static_cast<std::int64_t>(st.st_size);
  identity.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  identity.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  return identity;
}

std::optional<FileIdentity> IdentifyOpenFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOf(st, path);
}

std::optional<FileIdentity> IdentifyFile(const std::string& path) {
  // One lstat: a link is no file of its own.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return std::nullopt;
  }
  return IdentityOf(st, path);
}

namespace {

// A "P" line from `pos`: offset, bytes, path.
std::optional<PendingPatch> ParsePatch(std::string_view line, std::size_t pos) {
  std::optional<std::int64_t> offset = NumberOf<std::int64_t>(NextWord(line, pos));
  std::optional<std::string_view> bytesWord = NextWord(line, pos);
  if (!offset || *offset < 0 || !bytesWord) return std::nullopt;
  std::optional<std::string> bytes = BytesOfHex(*bytesWord, kLongestAppend);
  std::optional<std::string> path = PathOf(line.substr(pos));
  if (!bytes || bytes->empty() || !path) return std::nullopt;
  return PendingPatch{std::move(*path), *offset, std::move(*bytes)};
}

}  // namespace

std::optional<JournalContents> ParseJournal(const std::string& text) {
  JournalContents contents;
  std::size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      // A new file's record appended without a sync (RecordCreated) and
      // cut short by a power loss is left out: its file was made after it,
      // if at all, and is one no reader takes. Any other line is whole.
      if (!first && std::string_view("N ").starts_with(std::string_view(text).substr(start, 2)))
        break;
      return std::nullopt;  // not written whole
    }
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (first) {
      if (line != kFirstLine) return std::nullopt;
      first = false;
      continue;
    }
    if (line.size() < 3 || line[1] != ' ') return std::nullopt;
    std::size_t pos = 2;
    if (line[0] == 'F') {
      RecordedFile file;
      file.existed = true;
      std::optional<std::int64_t> length = NumberOf<std::int64_t>(NextWord(line, pos));
      std::optional<std::string_view> tailWord = NextWord(line, pos);
      if (!length || *length < 0 || !tailWord) return std::nullopt;
      std::optional<std::string> tail = *tailWord == "-" ? std::string() : BytesOfHex(*tailWord);
      if (!tail || static_cast<std::int64_t>(tail->size()) > *length) return std::nullopt;
      file.length = *length;
      file.tail = *tail;
      std::optional<std::string> path = PathOf(line.substr(pos));
      if (!path) return std::nullopt;
      file.path = std::move(*path);
      contents.files.push_back(std::move(file));
    } else if (line[0] == 'N') {
      RecordedFile file;
      std::optional<std::string> path = PathOf(line.substr(pos));
      if (!path) return std::nullopt;
      file.path = std::move(*path);
      contents.files.push_back(std::move(file));
    } else if (line[0] == 'A') {
      PendingAppend append;
      std::optional<std::int64_t> offset = NumberOf<std::int64_t>(NextWord(line, pos));
      std::optional<std::string_view> bytesWord = NextWord(line, pos);
      std::optional<std::string_view> checkWord = NextWord(line, pos);
      if (!offset || *offset < 0 || !bytesWord || !checkWord) return std::nullopt;
      std::optional<std::string> bytes = BytesOfHex(*bytesWord, kLongestAppend);
      std::optional<std::string> check = BytesOfHex(*checkWord, kLongestAppend);
      std::optional<std::string> path = PathOf(line.substr(pos));
      std::optional<std::string> checkPath = check ? PathOf(*check) : std::nullopt;
      if (!bytes || bytes->empty() || !checkPath || !path) return std::nullopt;
      append.path = std::move(*path);
      append.offset = *offset;
      append.bytes = std::move(*bytes);
      append.checkPath = std::move(*checkPath);
      contents.appends.push_back(std::move(append));
    } else if (line[0] == 'M') {
      PendingName name;
      std::optional<std::string_view> kind = NextWord(line, pos);
      std::optional<std::string_view> temporaryWord = NextWord(line, pos);
      if (!kind || (*kind != "n" && *kind != "r") || !temporaryWord) return std::nullopt;
      std::optional<std::string> temporary = BytesOfHex(*temporaryWord, kLongestAppend);
      std::optional<std::string> temporaryPath = temporary ? PathOf(*temporary) : std::nullopt;
      std::optional<std::string> path = PathOf(line.substr(pos));
      if (!temporaryPath || !path) return std::nullopt;
      name = {std::move(*temporaryPath), std::move(*path), *kind == "r"};
      contents.names.push_back(std::move(name));
    } else if (line[0] == 'P') {
      std::optional<PendingPatch> patch = ParsePatch(line, pos);
      if (!patch) return std::nullopt;
      contents.patches.push_back(std::move(*patch));
    } else if (line[0] == 'T' || line[0] == 'R') {
      FileIdentity identity;
      std::optional<std::uint64_t> device = NumberOf<std::uint64_t>(NextWord(line, pos));
      std::optional<std::uint64_t> inode = NumberOf<std::uint64_t>(NextWord(line, pos));
      std::optional<std::int64_t> size = NumberOf<std::int64_t>(NextWord(line, pos));
      std::optional<std::int64_t> seconds = NumberOf<std::int64_t>(NextWord(line, pos));
      std::optional<std::int64_t> nanoseconds = NumberOf<std::int64_t>(NextWord(line, pos));
      if (!device || !inode || !size || !seconds || !nanoseconds) return std::nullopt;
      std::optional<std::string> path = PathOf(line.substr(pos));
      if (!path) return std::nullopt;
      identity = {std::move(*path), *device, *inode, *size, *seconds, *nanoseconds};
      (line[0] == 'T' ? contents.taken : contents.removals).push_back(std::move(identity));
    } else {
      return std::nullopt;
    }
  }
  if (first) return std::nullopt;
  return contents;
}

std::optional<std::string> FormatJournal(const JournalContents& contents) {
  std::string text(kFirstLine);
  text.push_back('\n');
  auto pathFits = [](const std::string& path) {
    return !path.empty() && path.find('\n') == std::string::npos &&
           path.find('\0') == std::string::npos;
  };
  for (const RecordedFile& file : contents.files) {
    if (!pathFits(file.path)) return std::nullopt;
    if (file.existed)
      text += "F " + std::to_string(file.length) + " " +
              (file.tail.empty() ? std::string("-") : HexOf(file.tail)) + " " + file.path + "\n";
    else
      text += "N " + file.path + "\n";
  }
  for (const auto* list : {&contents.taken, &contents.removals}) {
    for (const FileIdentity& identity : *list) {
      if (!pathFits(identity.path)) return std::nullopt;
      text += (list == &contents.taken ? "T " : "R ") + std::to_string(identity.device) + " " +
              std::to_string(identity.inode) + " " + std::to_string(identity.size) + " " +
              std::to_string(identity.mtimeSeconds) + " " +
              std::to_string(identity.mtimeNanoseconds) + " " + identity.path + "\n";
    }
  }
  for (const PendingName& name : contents.names) {
    if (!pathFits(name.path) || name.temporary.empty() || name.temporary.size() > kLongestAppend ||
        name.temporary.find('\0') != std::string::npos)
      return std::nullopt;
    text += std::string("M ") + (name.replace ? "r " : "n ") + HexOf(name.temporary) + " " +
            name.path + "\n";
  }
  for (const PendingPatch& patch : contents.patches) {
    if (!pathFits(patch.path) || patch.bytes.empty() || patch.bytes.size() > kLongestAppend ||
        patch.offset < 0)
      return std::nullopt;
    text +=
        "P " + std::to_string(patch.offset) + " " + HexOf(patch.bytes) + " " + patch.path + "\n";
  }
  std::size_t appendsSize = 0;
  for (const PendingAppend& append : contents.appends)
    appendsSize += 24 + 2 * (append.bytes.size() + append.checkPath.size()) + append.path.size();
  text.reserve(text.size() + appendsSize);
  for (const PendingAppend& append : contents.appends) {
    if (!pathFits(append.path) || append.bytes.empty() || append.bytes.size() > kLongestAppend ||
        append.checkPath.empty() || append.checkPath.size() > kLongestAppend)
      return std::nullopt;
    text.append("A ").append(std::to_string(append.offset)).push_back(' ');
    AppendHex(text, append.bytes);
    text.push_back(' ');
    AppendHex(text, append.checkPath);
    text.append(" ").append(append.path).push_back('\n');
  }
  return text;
}

bool ApplyPendingAppend(const PendingAppend& append, bool sync) {
  AppendFile file;
  auto append_ = [&] {
    return file.OpenLines(append.path) && file.Append(append.bytes) &&
           (sync ? file.Commit() : file.CommitUnsynced());
  };
  // As it was at the commit (the case right after it): nothing of the
  // lines is there, and the file need not be read.
  if (FileSize(append.path) == std::optional<std::int64_t>(append.offset) &&
      FileExists(append.checkPath))
    return append_();
  WholeFile now = ReadWholeFile(append.path, {.kinds = FileKinds::kAny});
  if (!now.read()) {
    // No file: the transport took it whole (with the lines, when the check
    // file went with them), or it was never made.
    if (!FileExists(append.checkPath)) return true;
  } else {
    if (now.bytes.find(append.bytes) != std::string::npos) return true;
    // The start of the lines (a kill in their write) is cut off first.
    auto size = static_cast<std::int64_t>(now.bytes.size());
    if (size > append.offset &&
        append.bytes.compare(0, static_cast<std::size_t>(size - append.offset), now.bytes,
                             static_cast<std::size_t>(append.offset)) == 0) {
      int fd = ::open(append.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      bool cut = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(append.offset)) == 0 && SyncFile(fd);
      if (fd >= 0) ::close(fd);
      if (!cut) return false;
    } else if (!FileExists(append.checkPath)) {
      return true;
    }
  }
  return append_();
}

bool ApplyPendingAppends(std::vector<PendingAppend>& appends, bool sync,
                         std::vector<std::string>* appendedTo) {
  bool ok = true;
  auto appended = [&](const std::string& path) {
    if (appendedTo != nullptr &&
        std::find(appendedTo->begin(), appendedTo->end(), path) == appendedTo->end())
      appendedTo->push_back(path);
  };
  std::vector<PendingAppend> left;
  for (std::size_t i = 0; i < appends.size();) {
    // The appends to one file that follow each other, with the file still
    // as the commit found it, go out in one write: nothing of them is there.
    std::size_t end = i + 1;
    std::string bytes = appends[i].bytes;
    while (end < appends.size() && appends[end].path == appends[i].path &&
           appends[end].offset == appends[i].offset + static_cast<std::int64_t>(bytes.size())) {
      bytes += appends[end].bytes;
      ++end;
    }
    // (A file not there yet is one of no bytes.)
    std::optional<std::int64_t> size = FileSize(appends[i].path);
    if (!size && !FileExists(appends[i].path)) size = 0;
    if (end - i > 1 && size == std::optional<std::int64_t>(appends[i].offset)) {
      AppendFile file;
      if (file.OpenLines(appends[i].path) && file.Append(bytes) &&
          (sync ? file.Commit() : file.CommitUnsynced())) {
        appended(appends[i].path);
        i = end;
        continue;
      }
    }
    for (; i < end; ++i) {
      if (ApplyPendingAppend(appends[i], sync)) {
        appended(appends[i].path);
        continue;
      }
      ok = false;
      left.push_back(std::move(appends[i]));
    }
  }
  appends = std::move(left);
  return ok;
}

bool ApplyPendingPatch(const PendingPatch& patch, bool sync) {
  if (InjectFault(FaultKind::kWrite)) return false;
  if (patch.descriptor && *patch.descriptor) {
    int kept = patch.descriptor->get();
    return ::pwrite(kept, patch.bytes.data(), patch.bytes.size(),
                    static_cast<off_t>(patch.offset)) == static_cast<ssize_t>(patch.bytes.size()) &&
           (!sync || SyncFile(kept));
  }
  int fd = ::open(patch.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  // A file shorter than the bytes' end is no longer the one patched.
  if (ok && S_ISREG(st.st_mode) &&
      st.st_size >= patch.offset + static_cast<std::int64_t>(patch.bytes.size()))
    ok = ::pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset)) ==
             static_cast<ssize_t>(patch.bytes.size()) &&
         (!sync || SyncFile(fd));
  int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

bool ApplyPendingName(const PendingName& name) {
  if (name.replace ? RenameReplacing(name.temporary, name.path)
                   : RenameNoReplace(name.temporary, name.path))
    return true;
  // A temporary file gone was named already.
  int error = errno;
  if (error == ENOENT && !FileExists(name.temporary)) return true;
  errno = error;
  return false;
}

bool PutBack(const RecordedFile& file, std::vector<std::string>& report) {
  errno = 0;
  if (!file.existed) {
    if (::unlink(file.path.c_str()) == 0) {
      report.push_back("removed " + file.path + ", made after the last commit");
      return true;
    }
    if (errno == ENOENT) return true;
    report.push_back(Failure("cannot remove", file.path));
    return false;
  }
  int fd = ::open(file.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) {
      // Taken away since (a packet tossed, a batch packed): nothing to undo.
      return true;
    }
    report.push_back(Failure("cannot open", file.path));
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::int64_t length = ok ? static_cast<std::int64_t>(st.st_size) : 0;
  if (ok && length < file.length) {
    // Shorter than it was: not a file this journal changed; left alone.
    report.push_back("left " + file.path + " alone: " + std::to_string(length) + " bytes, " +
                     std::to_string(file.length) + " recorded");
    ::close(fd);
    return true;
  }
  std::optional<std::string> tail = ok ? ReadTail(fd, file.length) : std::nullopt;
  bool changed = ok && (length != file.length || !tail || *tail != file.tail);
  if (changed) {
    // The last bytes first, then the cut: meanwhile the file begins with
    // its recorded bytes whole (an echomail packet with its old terminator,
    // which a reader stops at), never cut with a wrong end.
    std::int64_t tailAt = file.length - static_cast<std::int64_t>(file.tail.size());
    ok = (file.tail.empty() ||
          (::lseek(fd, static_cast<off_t>(tailAt), SEEK_SET) >= 0 && WriteAll(fd, file.tail))) &&
         ::ftruncate(fd, static_cast<off_t>(file.length)) == 0 && SyncFile(fd);
    if (ok)
      report.push_back("put " + file.path + " back to its " + std::to_string(file.length) +
                       " bytes of the last commit");
  }
  if (!ok) report.push_back(Failure("cannot put back", file.path));
  ::close(fd);
  return ok;
}

bool UndoJournal::Start(const std::string& path, std::vector<std::string>& report,
                        const std::vector<std::string>& confinement) {
  path_ = path;
  contents_ = JournalContents();
  savedRecords_ = 0;
  marksGiven_.clear();
  created_.clear();
  append_.Close();
  // A temporary journal of a killed run never holds anything.
  (void)::unlink(TemporaryNameOf(path).c_str());
  WholeFile text = ReadWholeFile(path, {.limit = kLongestJournal});
  // No journal: the last run ended or never began.
  if (text.status == RegularFileStatus::kMissing) return true;
  std::optional<JournalContents> contents;
  if (text.status == RegularFileStatus::kOpened) {
    contents = ParseJournal(text.bytes);
    if (!contents) report.push_back(path + " is no undo journal (torn or damaged)");
  } else {
    report.push_back(path + " " + RegularFileProblem(text.status, kLongestJournal, text.error));
  }
  if (contents && !confinement.empty()) {
    std::vector<std::string> refused = RefusedLines(*contents, confinement);
    for (const std::string& line : refused) report.push_back("refused: " + line);
    if (!refused.empty()) contents.reset();
  }
  if (!contents) {
    report.push_back(MoveJournalAside(path) + "; nothing of it is undone");
    return false;
  }
  contents_ = std::move(*contents);
  if (!Undo(report)) return false;
  // What was put back is as it was at the last commit: the records are done
  // with; the appends the commit held are made; the inputs taken stay
  // marked until they are met.
  contents_.files.clear();
  bool appended = true;
  std::vector<std::string> directories;
  std::erase_if(contents_.names, [&](const PendingName& name) {
    bool temporaryThere = FileExists(name.temporary);
    if (ApplyPendingName(name)) {
      if (temporaryThere) {
        report.push_back("named " + name.path + ", written before the last commit");
        AddDirectory(directories, name.path);
      }
      return true;
    }
    report.push_back(Failure("cannot give its name to", name.path));
    appended = false;
    return false;
  });
  std::erase_if(contents_.removals, [&](const FileIdentity& identity) {
    std::optional<FileIdentity> now = IdentifyFile(identity.path);
    if (!now || !(*now == identity)) return true;
    errno = 0;
    if (RemoveFile(identity.path)) {
      report.push_back("removed " + identity.path + ", taken whole by the last commit");
      AddDirectory(directories, identity.path);
      return true;
    }
    report.push_back(Failure("cannot remove", identity.path));
    appended = false;
    return false;
  });
  for (const std::string& directory : directories) (void)SyncDirectoryOf(directory + "/.");
  std::erase_if(contents_.appends, [&](const PendingAppend& append) {
    if (ApplyPendingAppend(append)) return true;
    report.push_back(Failure("cannot append the lines the last commit holds to", append.path));
    appended = false;
    return false;
  });
  std::erase_if(contents_.patches, [&](const PendingPatch& patch) {
    if (ApplyPendingPatch(patch, true)) return true;
    report.push_back(Failure("cannot write in place what the last commit holds to", patch.path));
    appended = false;
    return false;
  });
  DropGoneTakenInputs();
  namesLeft_ = contents_.names;
  appendsLeft_ = contents_.appends;
  patchesLeft_ = contents_.patches;
  if (!Save()) {
    report.push_back(Failure("cannot write", path));
    return false;
  }
  return appended;
}

bool UndoJournal::Save() {
  append_.Close();
  if (contents_.files.empty() && contents_.taken.empty() && contents_.appends.empty() &&
      contents_.names.empty() && contents_.removals.empty() && contents_.patches.empty() &&
      created_.empty()) {
    savedRecords_ = 0;
    if (!FileExists(path_)) return true;
    errno = 0;
    return RemoveFile(path_) && SyncDirectoryOf(path_);
  }
  std::optional<std::string> text = Text();
  if (!text) {
    errno = EINVAL;
    return false;
  }
  AtomicFile out(path_, CommitMode::kReplace);
  if (!out.IsOpen() || !out.Write(*text) || !out.Commit()) return false;
  savedRecords_ = contents_.files.size();
  return true;
}

std::optional<std::string> UndoJournal::Text() const {
  std::optional<std::string> text = FormatJournal(contents_);
  for (const std::string& path : created_) {
    if (!text) break;
    *text += "N " + path + "\n";
  }
  return text;
}

bool UndoJournal::RecordCreated(const std::vector<std::string>& paths) {
  std::string lines;
  std::size_t size = 0;
  for (const std::string& path : paths) size += path.size() + 3;
  lines.reserve(size);
  for (const std::string& path : paths) {
    if (path.empty() ||
        std::any_of(path.begin(), path.end(), [](char c) { return c == '\n' || c == '\0'; })) {
      errno = EINVAL;
      return false;
    }
    lines.append("N ").append(path).push_back('\n');
  }
  std::size_t before = created_.size();
  created_.insert(created_.end(), paths.begin(), paths.end());
  // Without a journal file (tests of single writers) the records only make
  // the commit sync the files.
  if (!IsStarted() || AppendLines(lines)) return true;
  created_.resize(before);
  return false;
}

// Appends whole lines to the journal file, which holds Text() without them;
// a journal not there yet is written whole (with them), without a sync.
bool UndoJournal::AppendLines(const std::string& lines) {
  if (!append_) {
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
      std::optional<std::string> text = Text();
      AtomicFile out(path_, CommitMode::kReplace);
      return text && out.IsOpen() && out.Write(*text) && out.CommitScratch();
    }
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      int error = errno;
      if (fd >= 0) ::close(fd);
      errno = error;
      return false;
    }
    append_ = Descriptor(fd);
    appendLength_ = static_cast<std::int64_t>(st.st_size);
  }
  if (!WriteAll(append_.get(), lines)) {
    // Cut back to whole lines: the file stays the journal it was.
    int error = errno;
    (void)!::ftruncate(append_.get(), static_cast<off_t>(appendLength_));
    errno = error;
    return false;
  }
  appendLength_ += static_cast<std::int64_t>(lines.size());
  return true;
}

bool UndoJournal::ForgetCreated(const std::string& path) {
  auto found = std::find(created_.rbegin(), created_.rend(), path);
  if (found == created_.rend()) return true;
  created_.erase(std::next(found).base());
  return !IsStarted() || Save();
}

bool UndoJournal::IsRecorded(const std::string& path) const {
  return std::any_of(contents_.files.begin(), contents_.files.end(),
                     [&](const RecordedFile& file) { return file.path == path; });
}

bool UndoJournal::Record(const std::vector<std::string>& paths) {
  if (!IsStarted()) return true;
  std::size_t before = contents_.files.size();
  for (const std::string& path : paths) {
    if (IsRecorded(path)) continue;
    std::optional<RecordedFile> now = RecordNow(path);
    if (!now) {
      contents_.files.resize(before);
      return false;
    }
    contents_.files.push_back(std::move(*now));
  }
  return true;
}

bool UndoJournal::SaveRecords() {
  return !IsStarted() || savedRecords_ == contents_.files.size() || Save();
}

void UndoJournal::DropGoneTakenInputs() {
  std::erase_if(contents_.taken, [](const FileIdentity& identity) {
    std::optional<FileIdentity> now = IdentifyFile(identity.path);
    return !now || !(*now == identity);
  });
  std::erase_if(marksGiven_, [&](const FileIdentity& identity) {
    return std::find(contents_.taken.begin(), contents_.taken.end(), identity) ==
           contents_.taken.end();
  });
}

bool UndoJournal::IsUnchangedBy(const JournalCommit& commit) const {
  if (!created_.empty() || commit.taken || !commit.appends.empty() || !commit.names.empty() ||
      !commit.heldNew.empty() || !commit.patches.empty() || !commit.removals.empty() ||
      commit.held.size() != contents_.files.size())
    return false;
  for (const std::string& path : commit.held) {
    auto recorded = std::find_if(contents_.files.begin(), contents_.files.end(),
                                 [&](const RecordedFile& file) { return file.path == path; });
    std::optional<RecordedFile> now = RecordNow(path);
    if (recorded == contents_.files.end() || !now || !IsAsRecorded(*now, *recorded)) return false;
  }
  return true;
}

JournalStep UndoJournal::Prepare(JournalCommit commit, bool syncFile) {
  if (IsUnchangedBy(commit)) return JournalStep::kUnchanged;
  JournalContents next;
  // Each append goes where the ones before it to the same file end.
  std::map<std::string, std::int64_t> ends;
  for (PendingAppend& append : commit.appends) {
    auto [end, fresh] = ends.try_emplace(append.path, 0);
    if (fresh) end->second = FileSize(append.path).value_or(0);
    append.offset = end->second;
    end->second += static_cast<std::int64_t>(append.bytes.size());
  }
  // The names, removals and appends of the commit before are done (the
  // caller syncs them); those that could not be done stay.
  next.names = namesLeft_;
  next.appends = appendsLeft_;
  next.patches = patchesLeft_;
  for (const PendingName& name : commit.heldNew) {
    std::optional<RecordedFile> now = RecordNow(name.temporary);
    if (!now) return JournalStep::kFailed;
    now->path = name.path;
    next.files.push_back(std::move(*now));
    next.names.push_back(name);
  }
  for (PendingPatch& patch : commit.patches) next.patches.push_back(std::move(patch));
  for (PendingName& name : commit.names) next.names.push_back(std::move(name));
  for (PendingAppend& append : commit.appends) next.appends.push_back(std::move(append));
  next.removals = std::move(commit.removals);
  for (const std::string& path : commit.held) {
    std::optional<RecordedFile> now = RecordNow(path);
    if (!now) return JournalStep::kFailed;
    next.files.push_back(std::move(*now));
  }
  next.taken = contents_.taken;
  if (commit.taken) next.taken.push_back(*commit.taken);
  preparedSynced_ = syncFile;
  if (IsStarted()) {
    std::optional<std::string> text = FormatJournal(next);
    if (!text) {
      errno = EINVAL;
      return JournalStep::kFailed;
    }
    (void)::unlink(TemporaryNameOf(path_).c_str());
    AtomicFile out(path_, CommitMode::kReplace);
    std::optional<std::string> temporary;
    if (!out.IsOpen() || !out.Write(*text) || !(temporary = out.HandOver()))
      return JournalStep::kFailed;
    if (syncFile && !SyncPath(*temporary)) {
      int error = errno;
      (void)::unlink(temporary->c_str());
      errno = error;
      return JournalStep::kFailed;
    }
  }
  prepared_ = std::move(next);
  return JournalStep::kPrepared;
}

void UndoJournal::Abandon() {
  if (prepared_ && IsStarted()) (void)::unlink(TemporaryNameOf(path_).c_str());
  prepared_.reset();
}

bool UndoJournal::Finish(bool& unfinished, bool syncDirectory) {
  unfinished = false;
  if (!prepared_) return true;
  if (IsStarted()) {
    PendingName journal{TemporaryNameOf(path_), path_, true};
    if (!RenameReplacing(journal.temporary, journal.path) ||
        (syncDirectory && !SyncDirectoryOf(path_))) {
      int error = errno;
      Abandon();
      errno = error;
      return false;
    }
  }
  // The files made under their own names are committed: their records go.
  append_.Close();
  created_.clear();
  contents_ = std::move(*prepared_);
  prepared_.reset();
  savedRecords_ = contents_.files.size();
  DropGoneTakenInputs();
  // The files take their names, and then the appends go out, only now that
  // the commit holds them; one that fails stays to do (a send line never
  // goes out before the files it sends have their names). Without a
  // journal nothing would make them durable later: they are synced now.
  GiveNamesAndAppend(!IsStarted(), unfinished);
  return true;
}

void UndoJournal::GiveNamesAndAppend(bool syncAppends, bool& unfinished) {
  namesLeft_.clear();
  for (const PendingName& name : contents_.names)
    if (!ApplyPendingName(name)) namesLeft_.push_back(name);
  appendedFiles_.clear();
  appendsLeft_ = contents_.appends;
  patchesLeft_ = contents_.patches;
  if (!namesLeft_.empty()) {
    // The writes in place wait for the names, and go by the path.
    for (PendingPatch& patch : contents_.patches) patch.descriptor.reset();
    for (PendingPatch& patch : patchesLeft_) patch.descriptor.reset();
    unfinished = true;
    return;
  }
  int error = 0;
  if (!ApplyPendingAppends(appendsLeft_, syncAppends, &appendedFiles_)) {
    error = errno;
    unfinished = true;
  }
  // The bytes written in place come after the names and appends.
  patchesLeft_.clear();
  for (PendingPatch& patch : contents_.patches) {
    bool applied = ApplyPendingPatch(patch, syncAppends);
    // The descriptors kept for the writes go now; one made again goes by
    // the path.
    patch.descriptor.reset();
    if (!applied) {
      error = errno;
      unfinished = true;
      patchesLeft_.push_back(patch);
    } else if (std::find(appendedFiles_.begin(), appendedFiles_.end(), patch.path) ==
               appendedFiles_.end()) {
      appendedFiles_.push_back(patch.path);
    }
  }
  errno = error;
}

bool UndoJournal::Commit(JournalCommit commit, bool* unfinished) {
  bool failed = false;
  switch (Prepare(std::move(commit), true)) {
    case JournalStep::kFailed:
      return false;
    case JournalStep::kUnchanged:
      break;
    case JournalStep::kPrepared:
      if (!Finish(failed)) return false;
      break;
  }
  if (unfinished != nullptr) *unfinished = failed;
  return true;
}

bool UndoJournal::Close() {
  if (!IsStarted()) return true;
  DropGoneTakenInputs();
  // What is done leaves it; a name or an append still to do stays.
  contents_.files.clear();
  created_.clear();
  contents_.names = namesLeft_;
  contents_.appends = appendsLeft_;
  contents_.patches = patchesLeft_;
  contents_.removals.clear();
  if (!contents_.taken.empty() || !contents_.names.empty() || !contents_.appends.empty() ||
      !contents_.patches.empty())
    return Save();
  errno = 0;
  return !FileExists(path_) || RemoveFile(path_);
}

bool UndoJournal::Undo(std::vector<std::string>& report) {
  bool ok = true;
  std::vector<std::string> directories;
  // Later records first: a file made after the last commit goes before the
  // one it was renamed from would be looked at.
  for (auto it = contents_.files.rbegin(); it != contents_.files.rend(); ++it) {
    if (!PutBack(*it, report)) ok = false;
    if (!it->existed) {
      std::string directory = DirectoryOf(it->path);
      if (std::find(directories.begin(), directories.end(), directory) == directories.end())
        directories.push_back(std::move(directory));
    }
  }
  for (const std::string& directory : directories) (void)SyncDirectoryOf(directory + "/.");
  return ok;
}

bool UndoJournal::Release(const std::string& path) {
  if (!IsStarted() || !IsRecorded(path)) return true;
  auto recorded = std::find_if(contents_.files.begin(), contents_.files.end(),
                               [&](const RecordedFile& file) { return file.path == path; });
  // A record not yet saved leaves without a write.
  if (static_cast<std::size_t>(recorded - contents_.files.begin()) >= savedRecords_) {
    contents_.files.erase(recorded);
    return true;
  }
  JournalContents before = contents_;
  contents_.files.erase(recorded);
  if (Save()) return true;
  contents_ = std::move(before);
  return false;
}

bool UndoJournal::TakeTakenMark(const FileIdentity& identity) {
  // The mark stays in the journal until the input is gone (its removal may
  // wait for a later commit); it is given once.
  if (std::find(contents_.taken.begin(), contents_.taken.end(), identity) ==
          contents_.taken.end() ||
      std::find(marksGiven_.begin(), marksGiven_.end(), identity) != marksGiven_.end())
    return false;
  marksGiven_.push_back(identity);
  return true;
}

}  // namespace kelpie
