// A full disk under the real kelpie binary: the n-th write, fsync or rename
// of its file services fails (the KELPIE_FAIL_AT test seam), for every n
// the run reaches, while it writes into the spool, Tempdir and InMail; and
// a real full file system (a small tmpfs). The run reports the failure and
// keeps its input; a later run with space completes the work, with every
// command file whole and nothing half-written or temporary left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/text.h"
#include "netmail_test_support.h"
#include "rfc_input/packet_reading.h"
#include "test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using test::ListFiles;
using test::ReadFile;
using test::RunKelpie;
using test::TempDir;
using test::WriteFile;

void WriteSite(const TempDir& site) {
  WriteFile(site / "kelpie.cfg",
            "Nodename kelpie\n"
            "Domain fido.example.org\n"
            "FakeNode 2:240/99\n"
            "ToNode 2:240/1\n"
            "Spooldir spool\n"
            "Tempdir ../temp\n"
            "HomeDir ../home\n"
            "InMail ../fido/inmail\n"
            "InNews ../fido/innews\n"
            "NetmailDir ../fido/netmail\n"
            "UseHPFS on\n"
            "MailHost uunet\n"
            "System uunet\n"
            "System bighub\n"
            "FidoUser joe Joe_Smith 2:240/5\n"
            "FidoAccess 2:240/*.* +A\n");
  WriteFile(site / "home/newsrc.cfg", "");
  for (const char* d : {"temp", "fido/inmail", "fido/innews", "fido/netmail", "spool/uunet", "spool/bighub"})
    fs::create_directories(site / d);
}

std::string Mail(const std::string& to, const std::string& subject) {
  return "From alice Mon Dec 21 09:00:00 2026 remote from uunet\nFrom: Alice <alice@example.com>\nTo: " + to +
         "\nSubject: " + subject + "\nDate: Mon, 21 Dec 2026 09:00:00 +0000\nMessage-ID: <" + subject.substr(0, 3) +
         "@example.com>\n\nHello.\n";
}

// The rmail jobs of uunet: to a FidoNet user (a packet in InMail), to
// another UUCP neighbour (a job in bighub's spool) and to an unknown user
// (a bounce made in Tempdir and queued back to uunet).
void QueueJobs(const TempDir& site) {
  struct Job {
    const char* to;
    const char* subject;
  } jobs[] = {{"joe@fido.example.org", "Job for joe"},
              {"bighub!carol", "Job for carol"},
              {"nobody@fido.example.org", "Job for nobody"}};
  int number = 1;
  for (const Job& job : jobs) {
    std::string data = Format("D.uunetB%04d", number);
    WriteFile(site / ("spool/uunet/" + data), Mail(job.to, job.subject));
    WriteFile(site / Format("spool/uunet/X.uunetA%04d", number),
              "U alice uunet\nF " + data + "\nI " + data + "\nC rmail " + job.to + "\n");
    ++number;
  }
}

// A stored netmail for the UUCP side: converted to mail in Tempdir and
// queued to uunet.
void StoreNetmail(const TempDir& site) {
  test::Netmail m;
  m.subject = "Netmail for dave";
  m.text = "To: dave@example.com\rHello Dave.\r";
  WriteFile(site / "fido/netmail/1.msg", test::Bytes(m));
}

// Every file under the site.
std::vector<std::string> AllFiles(const TempDir& site) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(site.path()))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), site.path()).string());
  return files;
}

// The data files of the jobs queued for a neighbour, after checking that its
// command file is whole: every line a send request whose local file exists,
// and every file the gateway made there sent by a line.
std::vector<std::string> QueuedMails(const TempDir& site, const std::string& system) {
  const std::string directory = site / ("spool/" + system);
  std::string commands = ReadFile(directory + "/C." + system);
  EXPECT_TRUE(commands.empty() || commands.back() == '\n') << system << ": " << commands;
  static const std::regex line("S (D\\.[A-Za-z0-9]+) ([DX]\\.[A-Za-z0-9]+) uucp - (D\\.[A-Za-z0-9]+) 0666");
  std::vector<std::string> sent;
  std::size_t start = 0;
  while (start < commands.size()) {
    std::size_t end = commands.find('\n', start);
    if (end == std::string::npos) end = commands.size();
    std::string text = commands.substr(start, end - start);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << system << ": half a line: " << text;
    if (!m.empty()) {
      EXPECT_TRUE(test::Exists(directory + "/" + m[1].str())) << system << ": " << text;
      sent.push_back(m[1].str());
    }
    start = end + 1;
  }
  std::vector<std::string> mails;
  for (const std::string& name : ListFiles(directory, "D.*")) {
    if (name.rfind("D.uunetB", 0) == 0) continue;  // an incoming job's data file
    EXPECT_NE(std::find(sent.begin(), sent.end(), name), sent.end()) << system << ": orphan " << name;
    std::string text = ReadFile(directory + "/" + name);
    if (text.rfind("U uucp kelpie\n", 0) != 0) mails.push_back(text);
  }
  return mails;
}

std::size_t CountContaining(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// What is left of the work: the jobs not done, the netmail not sent.
std::size_t PendingWork(const TempDir& site) {
  std::size_t pending = ListFiles(site / "spool/uunet", "X.*").size();
  std::string message = ReadFile(site / "fido/netmail/1.msg");
  if (message.size() > 187 && (test::AttributeOf(message) & 0x0008) == 0) ++pending;
  return pending;
}

// Checks the site after the run with space: all work done, once at least,
// every file whole, nothing temporary left.
void ExpectWorkDone(const TempDir& site, bool jobs) {
  for (const std::string& name : AllFiles(site)) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
  EXPECT_EQ(PendingWork(site), 0u);
  std::vector<std::string> uunet = QueuedMails(site, "uunet");
  std::vector<std::string> bighub = QueuedMails(site, "bighub");
  if (jobs) {
    std::size_t forJoe = 0;
    for (const std::string& name : ListFiles(site / "fido/inmail")) {
      std::optional<test::ReadPacket> packet = test::ParsePacketBytes(ReadFile(site / ("fido/inmail/" + name)));
      EXPECT_TRUE(packet) << name;
      if (packet)
        for (const test::ReadMessage& m : packet->messages) forJoe += m.subject == "Job for joe" ? 1 : 0;
    }
    EXPECT_GE(forJoe, 1u);
    EXPECT_GE(CountContaining(bighub, "Subject: Job for carol\n"), 1u);
    EXPECT_GE(CountContaining(uunet, "Job for nobody"), 1u);  // the bounce
  } else {
    EXPECT_GE(CountContaining(uunet, "Subject: Netmail for dave\n"), 1u);
  }
}

bool ReportsAFailure(const std::string& log) {
  for (const char* word : {"fail", "cannot", "not queued", "error"})
    if (log.find(word) != std::string::npos) return true;
  return false;
}

struct Road {
  const char* name;
  bool jobs;  // rmail jobs (-u -suunet) or the netmail directory (-n)
};

class DiskFull : public ::testing::TestWithParam<const char*> {};

TEST_P(DiskFull, TheRunKeepsItsInputAndALaterRunCompletesTheWork) {
  const std::string kind = GetParam();
  for (Road road : {Road{"rmail jobs", true}, Road{"netmail directory", false}}) {
    std::vector<std::string> arguments = road.jobs ? std::vector<std::string>{"-u", "-suunet"}
                                                   : std::vector<std::string>{"-n"};
    // Every call of the kind the run makes fails once, in its own site; the
    // sweep ends once the call number is beyond all the run makes.
    bool reachedTheEnd = false;
    for (int n = 1; n <= 60 && !reachedTheEnd; ++n) {
      SCOPED_TRACE(std::string(road.name) + ", " + kind + ":" + std::to_string(n));
      TempDir site;
      WriteSite(site);
      if (road.jobs)
        QueueJobs(site);
      else
        StoreNetmail(site);
      test::RunResult full = RunKelpie(site.path(), arguments, {"KELPIE_FAIL_AT=" + kind + ":" + std::to_string(n)});
      ASSERT_NE(full.exitCode, -1);
      std::size_t pending = PendingWork(site);
      if (pending > 0) {
        EXPECT_TRUE(ReportsAFailure(full.err)) << full.err;
      }
      reachedTheEnd = pending == 0 && !ReportsAFailure(full.err);

      test::RunResult later = RunKelpie(site.path(), arguments);
      EXPECT_FALSE(ReportsAFailure(later.err)) << later.err;
      ExpectWorkDone(site, road.jobs);
    }
    EXPECT_TRUE(reachedTheEnd) << road.name << ": the sweep did not reach the last " << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, DiskFull, ::testing::Values("write", "fsync", "rename"));

// A small tmpfs over a directory, unmounted when it goes.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& path) : path_(path) {
    mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

// Fills the file system with one file until `leave` bytes are free (as
// near as the file system's blocks allow).
void Fill(const std::string& path, std::uintmax_t leave) {
  std::ofstream out(path, std::ios::binary);
  std::string block(4096, 'f');
  while (fs::space(fs::path(path).parent_path()).available > leave + block.size() && out.write(block.data(), 4096))
    out.flush();
}

// A real full disk: the whole site on a small tmpfs, filled up to a few
// blocks; then the filler goes and a later run completes the work.
TEST(DiskFull, ARealFullFileSystem) {
  for (Road road : {Road{"rmail jobs", true}, Road{"netmail directory", false}}) {
    std::vector<std::string> arguments = road.jobs ? std::vector<std::string>{"-u", "-suunet"}
                                                   : std::vector<std::string>{"-n"};
    for (std::uintmax_t freeBlocks : {0, 1, 2, 3, 4, 6, 8}) {
      SCOPED_TRACE(std::string(road.name) + ", " + std::to_string(freeBlocks) + " blocks free");
      TempDir site;
      SmallFileSystem small(site.path());
      if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << small.error() << "); tests run as root";
      WriteSite(site);
      if (road.jobs)
        QueueJobs(site);
      else
        StoreNetmail(site);
      Fill(site / "filler", freeBlocks * 4096);
      test::RunResult full = RunKelpie(site.path(), arguments);
      ASSERT_NE(full.exitCode, -1);
      if (PendingWork(site) > 0) {
        EXPECT_TRUE(ReportsAFailure(full.err)) << full.err;
      }
      fs::remove(site / "filler");
      test::RunResult later = RunKelpie(site.path(), arguments);
      EXPECT_FALSE(ReportsAFailure(later.err)) << later.err;
      ExpectWorkDone(site, road.jobs);
    }
  }
}

}  // namespace
}  // namespace kelpie
