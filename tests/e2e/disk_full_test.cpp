// A full disk under the real kelpie binary: the n-th write, fsync or rename
// of its file services fails (the KELPIE_FAIL_AT test seam), for every n
// the run reaches, while it writes into the spool, Tempdir and InMail; and
// a real full file system (a small tmpfs). The run reports the failure and
// keeps its input; a later run with space completes the work, with every
// command file whole and nothing half-written or temporary left behind.
// The same for the news road (rnews jobs plain and gzip, BAG files, the
// outgoing news in each of its modes) and
// FidoNet mode (a bundle of crashmail packets), with the spool, Tempdir,
// InMail and InNews each on a small file system in turn: every article and
// mail arrives exactly once.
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
#include "platform/spawn.h"
#include "support/netmail_test_support.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

void WriteSite(const TempDir& site) {
  BuildSite(site,
            kSiteBase + kSiteFido +
                "UseHPFS on\nMailHost uunet\nSystem uunet\nSystem bighub\n"
                "FidoUser joe Joe_Smith 2:240/5\nFidoAccess 2:240/*.* +A\n",
            "",
            {"temp", "fido/inmail", "fido/innews", "fido/netmail", "spool/uunet", "spool/bighub"});
}

std::string Mail(const std::string& to, const std::string& subject) {
  return "From alice Mon Dec 21 09:00:00 2026 remote from uunet\nFrom: Alice "
         "<alice@example.com>\nTo: " +
         to + "\nSubject: " + subject + "\nDate: Mon, 21 Dec 2026 09:00:00 +0000\nMessage-ID: <" +
         subject.substr(0, 3) + "@example.com>\n\nHello.\n";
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
    QueueRmailJob(site, number++, job.to, Mail(job.to, job.subject));
  }
}

// Stored netmails for the UUCP side (worked on as one group): each
// converted to mail in Tempdir and queued to uunet.
constexpr int kStoredNetmails = 3;
void StoreNetmail(const TempDir& site) {
  for (int n = 1; n <= kStoredNetmails; ++n) {
    test::Netmail m;
    m.subject = Format("Netmail for dave %d", n);
    m.text = "To: dave@example.com\rHello Dave.\r";
    WriteFile(site / Format("fido/netmail/%d.msg", n), test::Bytes(m));
  }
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
  static const std::regex line(
      "S (D\\.[A-Za-z0-9]+) ([DX]\\.[A-Za-z0-9]+) uucp - (D\\.[A-Za-z0-9]+) 0666");
  std::vector<std::string> sent;
  std::vector<std::string_view> lines = SplitAt(commands, '\n');
  lines.pop_back();  // what follows the last line end (checked empty above)
  for (std::string_view piece : lines) {
    const std::string text(piece);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << system << ": half a line: " << text;
    if (!m.empty()) {
      EXPECT_TRUE(test::Exists(directory + "/" + m[1].str())) << system << ": " << text;
      sent.push_back(m[1].str());
    }
  }
  std::vector<std::string> mails;
  for (const std::string& name : ListFiles(directory, "D.*")) {
    if (name.rfind("D.uunetB", 0) == 0) continue;  // an incoming job's data file
    EXPECT_NE(std::find(sent.begin(), sent.end(), name), sent.end())
        << system << ": orphan " << name;
    std::string text = ReadFile(directory + "/" + name);
    if (text.rfind("U uucp kelpie\n", 0) != 0) mails.push_back(text);
  }
  return mails;
}

std::size_t CountContaining(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<std::size_t>(
      std::count_if(texts.begin(), texts.end(),
                    [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// What is left of the work: the jobs not done, the netmail not sent.
std::size_t PendingWork(const TempDir& site) {
  std::size_t pending = ListFiles(site / "spool/uunet", "X.*").size();
  for (int n = 1; n <= kStoredNetmails; ++n) {
    std::string message = ReadFile(site / Format("fido/netmail/%d.msg", n));
    if (message.size() > 187 && (test::AttributeOf(message) & 0x0008) == 0) ++pending;
  }
  return pending;
}

// Checks the site after the run with space: all work done exactly once,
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
      std::optional<test::ReadPacket> packet =
          test::ParsePacketBytes(ReadFile(site / ("fido/inmail/" + name)));
      EXPECT_TRUE(packet) << name;
      if (packet)
        for (const test::ReadMessage& m : packet->messages)
          forJoe += m.subject == "Job for joe" ? 1 : 0;
    }
    EXPECT_EQ(forJoe, 1u);
    EXPECT_EQ(CountContaining(bighub, "Subject: Job for carol\n"), 1u);
    EXPECT_EQ(CountContaining(uunet, "Job for nobody"), 1u);  // the bounce
  } else {
    for (int n = 1; n <= kStoredNetmails; ++n)
      EXPECT_EQ(CountContaining(uunet, Format("Subject: Netmail for dave %d\n", n)), 1u) << n;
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
    std::vector<std::string> arguments =
        road.jobs ? std::vector<std::string>{"-u", "-suunet"} : std::vector<std::string>{"-n"};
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
      test::RunResult full =
          RunKelpie(site.path(), arguments, {"KELPIE_FAIL_AT=" + kind + ":" + std::to_string(n)});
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
  while (fs::space(fs::path(path).parent_path()).available > leave + block.size() &&
         out.write(block.data(), 4096))
    out.flush();
}

// A real full disk: the whole site on a small tmpfs, filled up to a few
// blocks; then the filler goes and a later run completes the work.
TEST(DiskFull, ARealFullFileSystem) {
  for (Road road : {Road{"rmail jobs", true}, Road{"netmail directory", false}}) {
    std::vector<std::string> arguments =
        road.jobs ? std::vector<std::string>{"-u", "-suunet"} : std::vector<std::string>{"-n"};
    for (std::uintmax_t freeBlocks : {0, 1, 2, 3, 4, 6, 8}) {
      SCOPED_TRACE(std::string(road.name) + ", " + std::to_string(freeBlocks) + " blocks free");
      TempDir site;
      SmallFileSystem small(site.path());
      if (!small.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << small.error() << "); tests run as root";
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

// --- the news road and FidoNet mode ---------------------------------------

// uunet is the news host (gzip batches) and takes mail; bighub is fed alt.*
// in `bighubMode` (plain batches unless named); alt.test is an echo area.
void WriteNewsSite(const TempDir& site, const std::string& bighubMode = "Batch rnews \"\"") {
  BuildSite(site,
            kSiteBase + kSiteFido +
                "Outbound ../bundles.lst\nUnArc ../bin/unarc\nUseHPFS on\n"
                "UseRfcDupeCheck on\nMailHost uunet\nNewsHost uunet\n"
                "System uunet\nSystem bighub\n"
                "NewsBatch uunet - - Batch rnews \"gzip -d\"\n"
                "NewsBatch bighub - - " +
                bighubMode + "\nFidoAccess 2:240/*.* +A\n",
            "alt.test\t+\t=\n",
            {"temp", "fido/inmail", "fido/innews", "fido/netmail", "spool/uunet", "spool/bighub",
             "bag", "in"},
            {"unarc"});
  WriteFile(site / "bighub.exp", "alt.\n");
}

std::string NewsArticle(int number) {
  return Format(
      "Path: uunet!ann\nFrom: ann@example.com\nNewsgroups: alt.test\nSubject: Article %d\n"
      "Date: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <art%d@example.com>\n\nHello %d.\n",
      number, number, number);
}

std::string NewsBatchOf(int first, int last) {
  std::string batch;
  for (int n = first; n <= last; ++n)
    batch += Format("#! rnews %zu\n", NewsArticle(n).size()) + NewsArticle(n);
  return batch;
}

// Two rnews jobs of uunet: a plain batch and a gzip one.
void QueueNewsJobs(const TempDir& site) {
  WriteFile(site / "work/batch", NewsBatchOf(3, 4));
  ASSERT_EQ(RunProgram("gzip -n -f " + site / "work/batch"), 0);
  const std::string data[] = {NewsBatchOf(1, 2),
                              "#! gunbatch\n" + ReadFile(site / "work/batch.gz")};
  fs::remove_all(site / "work");
  for (int job = 1; job <= 2; ++job) {
    std::string name = Format("D.uunetN%04d", job);
    WriteFile(site / ("spool/uunet/" + name), data[job - 1]);
    WriteFile(site / Format("spool/uunet/X.uunetR%04d", job),
              "U news uunet\nF " + name + "\nI " + name + "\nC rnews\n");
  }
}

// Two BAG files: a batch and a single article.
void WriteBagFiles(const TempDir& site) {
  WriteFile(site / "bag/1.news", NewsBatchOf(1, 3));
  WriteFile(site / "bag/2.news", NewsArticle(4));
}

// A bundle of the packets crashmail made: two netmails, two echomails.
void WriteBundle(const TempDir& site) {
  const std::string crashmail = std::string(KELPIE_FIXTURES) + "/crashmail/";
  fs::create_directories(site / "work");
  fs::copy_file(crashmail + "netmail.pkt", site / "work/0c3a0001.pkt");
  fs::copy_file(crashmail + "echomail.pkt", site / "work/0c3a0002.pkt");
  ASSERT_EQ(RunProgram("zip -q -j " + site / "in/00f00063.mo0" + " " + site / "work/0c3a0001.pkt" +
                       " " + site / "work/0c3a0002.pkt"),
            0);
  fs::remove_all(site / "work");
  WriteFile(site / "bundles.lst", "#../in/00f00063.mo0\n");
}

// All the data files queued for a neighbour, one after the other (the
// execute files left out), after checking that its command file is whole.
// Files no command line sends are left out: a command file that can't be
// appended to ends the run at once (exit code 9), its job's files stay
// unsent, and the work they hold is still in its input.
std::string QueuedData(const TempDir& site, const std::string& system) {
  const std::string directory = site / ("spool/" + system);
  std::string commands =
      Exists(directory + "/C." + system) ? ReadFile(directory + "/C." + system) : "";
  EXPECT_TRUE(commands.empty() || commands.back() == '\n') << system << ": " << commands;
  std::string all;
  for (const std::string& name : ListFiles(directory, "D.*")) {
    if (name.rfind("D." + system + "N", 0) == 0) continue;  // an incoming job's data file
    std::string text = ReadFile(directory + "/" + name);
    if (text.rfind("U ", 0) == 0) continue;
    if (text.starts_with("#! gunbatch\n")) text = Gunzip(text.substr(12));
    if (commands.find(" " + name + " ") != std::string::npos) all += text;
  }
  return all;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The subjects of the echomail in InNews; every packet whole.
std::string EchomailSubjects(const TempDir& site) {
  std::string subjects;
  for (const std::string& name : ListFiles(site / "fido/innews")) {
    std::optional<test::ReadPacket> packet =
        test::ParsePacketBytes(ReadFile(site / ("fido/innews/" + name)));
    EXPECT_TRUE(packet) << name;
    if (packet)
      for (const test::ReadMessage& m : packet->messages) subjects += m.subject + "\n";
  }
  return subjects;
}

struct NewsScenario {
  const char* name;
  std::vector<std::string> arguments;
  void (*input)(const TempDir&);
  std::string bighubMode = "Batch rnews \"\"";  // how the outgoing news for bighub leaves
};

// The roads: news from rnews jobs and BAG files to the echo area and to
// bighub, FidoNet packets to mail and news; the outgoing news for bighub
// in each mode (a plain batch, a batch compressed by gzip, a job per
// article).
const NewsScenario kNewsScenarios[] = {
    {"rnews jobs", {"-u"}, QueueNewsJobs},
    {"BAG files", {"-b../bag/*.news"}, WriteBagFiles},
    {"FidoNet bundle", {"-f"}, WriteBundle},
    {"rnews jobs, bighub in Compress mode", {"-u"}, QueueNewsJobs, "Compress gunbatch \"gzip\""},
    {"rnews jobs, bighub in Single mode", {"-u"}, QueueNewsJobs, "Single rnews \"\""},
};

bool IsFidonet(const NewsScenario& scenario) { return scenario.arguments[0] == "-f"; }

// What is left of the work: input not taken, stored messages of a split
// not yet gated, collecting batches not packed.
std::size_t PendingNews(const TempDir& site) {
  std::size_t pending = ListFiles(site / "spool/uunet", "X.*").size() +
                        ListFiles(site / "bag").size() + ListFiles(site / "in").size() +
                        ListFiles(site / "temp", "*.msg").size() +
                        ListFiles(site / "spool", "*.PKT").size();
  // A collecting batch, or the copy held while it is compressed.
  for (const char* system : {"spool/uunet", "spool/bighub"})
    pending += ListFiles(site / system, "NewsOut*").size();
  return pending;
}

void RunToTheEnd(const TempDir& site, const NewsScenario& scenario) {
  // The stored messages a FidoNet run left are taken by the next run that
  // finds a bundle list: the FidoNet processor's next one, empty here.
  if (IsFidonet(scenario) && !Exists(site / "bundles.lst")) WriteFile(site / "bundles.lst", "");
  test::RunResult later = RunKelpie(site.path(), scenario.arguments);
  EXPECT_FALSE(ReportsAFailure(later.err)) << later.err;
}

// All the work done, nothing temporary or half-written left, each mail and
// article at every destination exactly once: what a run that failed wrote
// for an input it kept is put back, so the later run brings it once.
void ExpectNewsDone(const TempDir& site, const NewsScenario& scenario) {
  for (const std::string& name : AllFiles(site))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  EXPECT_EQ(PendingNews(site), 0u);
  EXPECT_TRUE(ListFiles(site / "temp").empty());
  std::string uunet = QueuedData(site, "uunet");
  std::string bighub = QueuedData(site, "bighub");
  std::string echomail = IsFidonet(scenario) ? "" : EchomailSubjects(site);
  // (where, what): each arrives once.
  std::vector<std::pair<const std::string*, std::string>> deliveries;
  std::vector<std::string> messages;
  if (IsFidonet(scenario)) {
    EXPECT_FALSE(Exists(site / "bundles.lst"));
    for (const char* subject :
         {"\nSubject: Hello Internet\n", "\nSubject: Direct user@host netmail\n"})
      deliveries.emplace_back(&uunet, subject);
    for (const char* subject : {"\nSubject: Test article 1\n", "\nSubject: Test article 2\n"}) {
      deliveries.emplace_back(&uunet, subject);
      deliveries.emplace_back(&bighub, subject);
    }
  } else {
    for (int n = 1; n <= 4; ++n) {
      deliveries.emplace_back(&echomail, Format("Article %d\n", n));
      deliveries.emplace_back(&bighub, Format("\nMessage-ID: <art%d@example.com>\n", n));
    }
  }
  for (const auto& [where, what] : deliveries) {
    std::size_t copies = Occurrences(*where, what);
    EXPECT_GE(copies, 1u) << "lost: " << what;
    EXPECT_LE(copies, 1u) << "doubled: " << what;
  }
}

class NewsDiskFull : public ::testing::TestWithParam<const char*> {};

TEST_P(NewsDiskFull, TheRunKeepsItsInputAndALaterRunCompletesTheWork) {
  const std::string kind = GetParam();
  for (const NewsScenario& scenario : kNewsScenarios) {
    bool reachedTheEnd = false;
    for (int n = 1; n <= 80 && !reachedTheEnd; ++n) {
      SCOPED_TRACE(std::string(scenario.name) + ", " + kind + ":" + std::to_string(n));
      TempDir site;
      WriteNewsSite(site, scenario.bighubMode);
      scenario.input(site);
      test::RunResult full = RunKelpie(site.path(), scenario.arguments,
                                       {"KELPIE_FAIL_AT=" + kind + ":" + std::to_string(n)});
      ASSERT_NE(full.exitCode, -1);
      std::size_t pending = PendingNews(site);
      if (pending > 0) {
        EXPECT_TRUE(ReportsAFailure(full.err)) << full.err;
      }
      reachedTheEnd = pending == 0 && !ReportsAFailure(full.err);
      RunToTheEnd(site, scenario);
      ExpectNewsDone(site, scenario);
    }
    EXPECT_TRUE(reachedTheEnd) << scenario.name << ": the sweep did not reach the last " << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, NewsDiskFull, ::testing::Values("write", "fsync", "rename"));

// The spool, Tempdir, InMail and InNews each on a small full file system.
TEST(NewsDiskFull, ARealFullFileSystemUnderEachDirectory) {
  for (const NewsScenario& scenario : kNewsScenarios) {
    for (const char* directory : {"spool", "temp", "fido/inmail", "fido/innews"}) {
      for (std::uintmax_t freeBlocks : {0, 1, 3}) {
        SCOPED_TRACE(std::string(scenario.name) + ", " + directory + " with " +
                     std::to_string(freeBlocks) + " blocks free");
        TempDir site;
        fs::create_directories(site / directory);
        SmallFileSystem small(site / directory);
        if (!small.mounted())
          GTEST_SKIP() << "cannot mount a tmpfs here (" << small.error() << "); tests run as root";
        WriteNewsSite(site, scenario.bighubMode);
        scenario.input(site);
        Fill(site / (std::string(directory) + "/filler"), freeBlocks * 4096);
        test::RunResult full = RunKelpie(site.path(), scenario.arguments);
        ASSERT_NE(full.exitCode, -1);
        if (PendingNews(site) > 0) {
          EXPECT_TRUE(ReportsAFailure(full.err)) << full.err;
        }
        fs::remove(site / (std::string(directory) + "/filler"));
        RunToTheEnd(site, scenario);
        ExpectNewsDone(site, scenario);
      }
    }
  }
}

}  // namespace
}  // namespace kelpie
