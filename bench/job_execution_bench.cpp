// Job execution speed: a neighbour's directory with 1,000 and then 10,000
// queued rmail jobs for a recipient behind another UUCP neighbour, so every
// job is delivered by forwarding it with QueueMail. Prints the jobs per
// second of both runs and the ratio of their per-job times (1.0 is linear).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/gateway.h"
#include "core/text.h"
#include "uucp_input/job_execution.h"

namespace fs = std::filesystem;

namespace {

const char kMail[] =
    "From: ann@bighub.example.com\n"
    "To: bob@somewhere.example.net\n"
    "Subject: bench\n"
    "\n"
    "A line of text.\n";

void Write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Seconds taken by one ExecuteSystemJobs over `jobs` queued jobs.
double TimeJobs(int jobs) {
  std::string pattern = (fs::temp_directory_path() / "kelpie-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  fs::path site(pattern);
  fs::create_directories(site / "spool/bighub");
  fs::create_directories(site / "spool/uunet");
  fs::create_directories(site / "temp");
  for (int i = 0; i < jobs; ++i) {
    std::string data = kelpie::Format("D.bighub%05d", i);
    Write(site / "spool/bighub" / kelpie::Format("X.bighub%05d", i),
          "U uucp bighub\nF " + data + "\nI " + data + "\nC rmail uunet!bob\n");
    Write(site / "spool/bighub" / data, kMail);
  }

  kelpie::Gateway gateway;
  gateway.log.toStandardError = false;
  gateway.log.debugLevel = 0;
  gateway.settings.Spooldir = (site / "spool").string();
  gateway.settings.Tempdir = (site / "temp").string();
  gateway.settings.Nodename = "kelpie";
  gateway.settings.Domain = "fido.example.org";
  gateway.settings.MailHost = "uunet";
  gateway.settings.UseHPFS = 1;
  for (const char* name : {"uunet", "bighub"}) {
    kelpie::SystemEntry entry;
    entry.name = name;
    gateway.tables.systems.push_back(entry);
  }

  int jobFlag = 0;
  auto start = std::chrono::steady_clock::now();
  (void)kelpie::ExecuteSystemJobs(gateway, "bighub", jobFlag);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  auto left = std::distance(fs::directory_iterator(site / "spool/bighub"), fs::directory_iterator());
  auto queued = std::distance(fs::directory_iterator(site / "spool/uunet"), fs::directory_iterator());
  if (left != 0 || queued != 2 * jobs + 1) {
    std::fprintf(stderr, "%d jobs: %ld files left, %ld files queued\n", jobs, static_cast<long>(left),
                 static_cast<long>(queued));
    std::exit(1);
  }
  fs::remove_all(site);
  return seconds;
}

}  // namespace

int main() {
  const int small = 1000, large = 10000;
  double smallSeconds = TimeJobs(small);
  double largeSeconds = TimeJobs(large);
  std::printf("%6d jobs: %8.3f s, %9.1f jobs/s\n", small, smallSeconds, small / smallSeconds);
  std::printf("%6d jobs: %8.3f s, %9.1f jobs/s\n", large, largeSeconds, large / largeSeconds);
  std::printf("per-job time ratio (10,000 / 1,000): %.2f\n", (largeSeconds / large) / (smallSeconds / small));
  return 0;
}
