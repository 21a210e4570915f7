#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/descriptor_batch.h"
#include "platform/dir_list.h"
#include "platform/instance_lock.h"
#include "platform/priority.h"
#include "platform/regular_file.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(Wildcard, MatchesWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.XQT", "abc.xqt", true},
      {"X.*", "x.bighubN1234", true},
      {"*.MSG", "12.Msg", true},
      {"*.PKT", "a.pkt.tmp", false},
      {"?.msg", "1.msg", true},
      {"?.msg", "12.msg", false},
      {"a*b*c", "AxxBxxC", true},
      {"a*b", "ab", true},
      {"a?c", "ac", false},
      {"*", "anything", true},
      {"", "a", false},
      {"D.*", "d.", true},
      {"**.bag", "news.BAG", true},
      {"*x", "xxxy", false},
      {"b*.bag", "news.bag", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(ListDirectory, NormalFilesMatchingSortedByName) {
  TempDir dir;
  for (const char* name : {"b.MSG", "A.msg", "1.MSG", "c.txt", "a.msg.tmp"})
    WriteFile(dir / name, "x");
  ASSERT_EQ(::mkdir((dir / "d.msg").c_str(), 0755), 0);  // a directory is no file
  struct utimbuf times {
    1000000000, 1000000000
  };
  ASSERT_EQ(::utime((dir / "b.MSG").c_str(), &times), 0);

  std::vector<DirEntry> entries = ListDirectory(dir.path(), "*.msg");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "1.MSG");
  EXPECT_EQ(entries[1].name, "A.msg");
  EXPECT_EQ(entries[2].name, "b.MSG");
  EXPECT_EQ(entries[2].modifiedTime, 1000000000);
  EXPECT_TRUE(ListDirectory(dir / "missing", "*").empty());
}

TEST(RunProgram, RealProgramsAndMissingOnes) {
  TempDir dir;
  WriteFile(dir / "in", "payload");
  EXPECT_EQ(RunProgram("cp  " + (dir / "in") + "   " + (dir / "out")), 0);
  EXPECT_EQ(ReadFile(dir / "out"), "payload");
  EXPECT_EQ(RunProgram("false"), 1);
  EXPECT_EQ(RunProgram("test -f " + (dir / "missing")), 1);
  EXPECT_EQ(RunProgram("kelpie-no-such-program-here"), -1);
  EXPECT_EQ(RunProgram(dir / "in"), -1);  // not executable
  EXPECT_EQ(RunProgram(""), -1);
  EXPECT_EQ(RunProgram("   "), -1);
  // No shell: metacharacters are plain argument bytes.
  EXPECT_EQ(RunProgram("test a;b = a;b"), 0);
  WriteFile(dir / "die.sh", "#!/bin/sh\nkill -9 $$\n");
  ASSERT_EQ(::chmod((dir / "die.sh").c_str(), 0755), 0);
  EXPECT_EQ(RunProgram(dir / "die.sh"), 128 + SIGKILL);
  // A child reads nothing of the gateway's standard input.
  WriteFile(dir / "stdin.sh", "#!/bin/sh\n[ \"$(readlink /proc/self/fd/0)\" = /dev/null ]\n");
  ASSERT_EQ(::chmod((dir / "stdin.sh").c_str(), 0755), 0);
  {
    // Whatever the gateway's own standard input is (here a pipe).
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(::dup2(pipeEnds[0], 0), 0);
    EXPECT_EQ(RunProgram(dir / "stdin.sh"), 0);
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
  }
  EXPECT_EQ(SplitArguments("  a  b c "), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AtomicFile, AppearsOnlyOnCommit) {
  TempDir dir;
  std::string path = dir / "0001.PKT";
  {
    AtomicFile file(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.tempPath(), path + ".tmp");
    EXPECT_TRUE(file.Write("packet"));
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(Exists(path + ".tmp"));
    ASSERT_TRUE(file.Commit());
  }
  EXPECT_EQ(ReadFile(path), "packet");
  EXPECT_FALSE(Exists(path + ".tmp"));

  {
    AtomicFile file(path);
    ASSERT_TRUE(file.Write("half"));
  }  // not committed: the old file stays, no temporary is left
  EXPECT_EQ(ReadFile(path), "packet");
  EXPECT_FALSE(Exists(path + ".tmp"));

  AtomicFile discarded(dir / "x.tmpfile");
  discarded.Discard();
  EXPECT_FALSE(Exists(dir / "x.tmpfile.tmp"));
  EXPECT_FALSE(discarded.Commit());

  AtomicFile nowhere(dir / "missing/f");
  EXPECT_FALSE(nowhere.IsOpen());
  EXPECT_FALSE(nowhere.Commit());

  // A rename that fails (the final name is a directory) reports failure and
  // leaves no temporary behind.
  ASSERT_EQ(::mkdir((dir / "taken").c_str(), 0755), 0);
  AtomicFile blocked(dir / "taken");
  ASSERT_TRUE(blocked.Write("data"));
  EXPECT_FALSE(blocked.Commit());
  EXPECT_FALSE(Exists(dir / "taken.tmp"));
}

// What is printed to the stream comes back whole, however long, and once.
bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// The descriptors a batch takes stay open until it closes them together:
// runs of consecutive numbers and single ones alike, none it was not given.
TEST(DescriptorBatch, ClosesWhatItWasGivenAndNothingElse) {
  TempDir dir;
  WriteFile(dir / "mail", "a mail\n");
  std::vector<int> fds;
  for (int i = 0; i < 6; ++i) fds.push_back(::open((dir / "mail").c_str(), O_RDONLY | O_CLOEXEC));
  for (int fd : fds) ASSERT_GE(fd, 0);
  {
    DescriptorBatch batch;
    for (int i : {4, 0, 1, 5, 2}) batch.Add(fds[i]);  // fds[3] stays the caller's
    batch.Add(-1);
    EXPECT_EQ(batch.size(), 5u);
    for (int fd : fds) EXPECT_TRUE(IsOpenDescriptor(fd));
    batch.CloseAll();
    EXPECT_EQ(batch.size(), 0u);
    for (int i : {0, 1, 2, 4, 5}) EXPECT_FALSE(IsOpenDescriptor(fds[i])) << i;
    EXPECT_TRUE(IsOpenDescriptor(fds[3]));
    // A full batch closes what it holds before it takes one more; the end
    // of the batch closes the rest.
    std::vector<int> more;
    for (std::size_t i = 0; i <= DescriptorBatch::kLimit; ++i) {
      more.push_back(::open((dir / "mail").c_str(), O_RDONLY | O_CLOEXEC));
      batch.Add(more.back());
    }
    EXPECT_EQ(batch.size(), 1u);
    EXPECT_FALSE(IsOpenDescriptor(more.front()));
    EXPECT_TRUE(IsOpenDescriptor(more.back()));
    fds.push_back(more.back());
  }
  EXPECT_FALSE(IsOpenDescriptor(fds.back()));
  EXPECT_TRUE(IsOpenDescriptor(fds[3]));
  ::close(fds[3]);
}

// A file read whole, and a whole new file handed over to a unit of work,
// give their descriptors to the batch: what was read and written is whole.
TEST(DescriptorBatch, ReadsAndHandedOverFilesCloseThroughIt) {
  TempDir dir;
  WriteFile(dir / "X.job", "C rmail joe\n");
  DescriptorBatch batch;
  WholeFile read = ReadWholeFile(dir / "X.job", {.kinds = FileKinds::kAny, .closeLater = &batch});
  ASSERT_TRUE(read.read());
  EXPECT_EQ(read.bytes, "C rmail joe\n");
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_FALSE(ReadWholeFile(dir / "missing", {.closeLater = &batch}).read());
  EXPECT_EQ(batch.size(), 1u);

  AtomicFile packet;
  ASSERT_TRUE(packet.Open(dir / "00000001.PKT", CommitMode::kNewName, &batch));
  ASSERT_TRUE(packet.Write(std::string(70000, 'p')));  // more than the stream's buffer
  std::optional<std::string> temporary = packet.HandOver();
  ASSERT_TRUE(temporary);
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_EQ(ReadFile(*temporary), std::string(70000, 'p'));
  AtomicFile givenUp;
  ASSERT_TRUE(givenUp.Open(dir / "00000002.PKT", CommitMode::kNewName, &batch));
  givenUp.Discard();
  EXPECT_EQ(batch.size(), 3u);
  EXPECT_FALSE(Exists(dir / "00000002.PKT.tmp"));
}

TEST(InstanceLock, OneHolderAtATime) {
  TempDir dir;
  std::string path = dir / "kelpie.lock";
  InstanceLock first;
  ASSERT_TRUE(first.TryAcquire(path));
  EXPECT_TRUE(first.owned());
  {
    InstanceLock second;
    EXPECT_FALSE(second.TryAcquire(path));
    EXPECT_FALSE(second.owned());
    first.Release();
    EXPECT_TRUE(second.TryAcquire(path));
  }  // released by the destructor
  EXPECT_TRUE(first.TryAcquire(path));
  InstanceLock nowhere;
  EXPECT_FALSE(nowhere.TryAcquire(dir / "missing/kelpie.lock"));
}

// A process that dies holding the lock, by exit or by a signal, frees it.
TEST(InstanceLock, TheEndOfTheHolderReleasesIt) {
  TempDir dir;
  std::string path = dir / "kelpie.lock";
  for (bool killed : {false, true}) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstanceLock lock;
      char answer = lock.TryAcquire(path) ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      if (killed) ::pause();
      ::_exit(9);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    InstanceLock mine;
    if (killed) {
      EXPECT_FALSE(mine.TryAcquire(path));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(mine.TryAcquire(path)) << (killed ? "after a kill" : "after exit 9");
  }
}

TEST(InstanceLock, PathFromTheEnvironment) {
  const char* old = std::getenv("KELPIE_LOCKFILE");
  std::string saved = old ? old : "";
  ::setenv("KELPIE_LOCKFILE", "/var/tmp/site-a.lock", 1);
  EXPECT_EQ(InstanceLockPath(), "/var/tmp/site-a.lock");
  // Unset or empty: the system's lock directory where there is one.
  struct stat status {};
  std::string fallback = ::stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode)
                             ? "/run/lock/kelpie.lock"
                             : "/tmp/kelpie.lock";
  ::setenv("KELPIE_LOCKFILE", "", 1);
  EXPECT_EQ(InstanceLockPath(), fallback);
  ::unsetenv("KELPIE_LOCKFILE");
  EXPECT_EQ(InstanceLockPath(), fallback);
  if (old) ::setenv("KELPIE_LOCKFILE", saved.c_str(), 1);
}

TEST(Priority, ClassesMapToNiceValues) {
  struct Case {
    int priorityClass;
    bool known;
    int niceValue;
  } cases[] = {{1, true, 19}, {2, true, 0},  {3, true, -20}, {4, true, -10},
               {0, false, 0}, {5, false, 0}, {-1, false, 0}};
  for (const Case& c : cases) {
    std::optional<int> niceValue = NiceValueOfClass(c.priorityClass);
    EXPECT_EQ(niceValue.has_value(), c.known) << c.priorityClass;
    if (c.known) {
      EXPECT_EQ(*niceValue, c.niceValue) << c.priorityClass;
    }
  }
  EXPECT_FALSE(SetPriorityClass(0));
  EXPECT_FALSE(SetPriorityClass(99));
}

TEST(Priority, IdleTimeIsAlwaysAllowed) {
  // In a child, so the test program keeps its own priority.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool set = SetPriorityClass(kPriorityIdleTime);
    errno = 0;
    int niceValue = ::getpriority(PRIO_PROCESS, 0);
    ::_exit(set && errno == 0 && niceValue == 19 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kelpie
