// Job execution speed over a neighbour's directory of queued rmail jobs.
//
//   bench_job_execution_bench [fidonet|uucp|both]
//
// "fidonet": every job is mail for a FidoNet user, so each gives one netmail
// packet in InMail (the mail road). "uucp": every job is for a recipient
// behind another UUCP neighbour and is forwarded with QueueMail. Each road
// runs over 1,000 and then 10,000 jobs; the benchmark prints the jobs per
// second of both runs and the ratio of their per-job times (1.0 is linear).
// The site lies under TMPDIR (default /tmp): TMPDIR=/dev/shm measures on
// tmpfs.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/gateway.h"
#include "core/text.h"
#include "uucp_input/job_execution.h"

namespace fs = std::filesystem;

namespace {

enum class Road { kFidonet, kUucp };

std::string Mail(Road road) {
  return std::string("From ann Mon Dec 21 09:00:00 2026 remote from bighub\n") +
         "From: Ann Example <ann@bighub.example.com>\n" +
         (road == Road::kFidonet ? "To: joe@fido.example.org\n"
                                 : "To: bob@somewhere.example.net\n") +
         "Subject: bench\n"
         "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
         "Message-ID: <bench@bighub.example.com>\n"
         "\n"
         "A line of text.\n"
         "Another line of text.\n";
}

void Write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

long CountFiles(const fs::path& directory) {
  return static_cast<long>(
      std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// Seconds taken by one ExecuteSystemJobs over `jobs` queued jobs.
double TimeJobs(Road road, int jobs) {
  std::string pattern = (fs::temp_directory_path() / "kelpie-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  fs::path site(pattern);
  for (const char* d : {"spool/bighub", "spool/uunet", "temp", "inmail"})
    fs::create_directories(site / d);
  const std::string mail = Mail(road);
  const char* recipient = road == Road::kFidonet ? "joe" : "uunet!bob";
  for (int i = 0; i < jobs; ++i) {
    std::string data = kelpie::Format("D.bighub%05d", i);
    Write(site / "spool/bighub" / kelpie::Format("X.bighub%05d", i),
          "U uucp bighub\nF " + data + "\nI " + data + "\nC rmail " + recipient + "\n");
    Write(site / "spool/bighub" / data, mail);
  }

  kelpie::Gateway gateway;
  gateway.log.toStandardError = false;
  gateway.log.debugLevel = 0;
  gateway.settings.Spooldir = (site / "spool").string();
  gateway.settings.Tempdir = (site / "temp").string();
  gateway.settings.InMail = (site / "inmail").string();
  gateway.settings.Nodename = "kelpie";
  gateway.settings.Domain = "fido.example.org";
  gateway.settings.MailHost = "uunet";
  gateway.settings.UseHPFS = 1;
  for (const char* name : {"uunet", "bighub"}) {
    kelpie::SystemEntry entry;
    entry.name = name;
    gateway.tables.systems.push_back(entry);
  }
  kelpie::FidoUserEntry joe;
  joe.name = "joe";
  joe.fidoName = "Joe Smith";
  joe.address = {2, 240, 5, 0};
  gateway.tables.fidoUsers.push_back(joe);

  auto start = std::chrono::steady_clock::now();
  (void)kelpie::ExecuteSystemJobs(gateway, "bighub");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  long left = CountFiles(site / "spool/bighub");
  long made =
      road == Road::kFidonet ? CountFiles(site / "inmail") : CountFiles(site / "spool/uunet");
  long expected = road == Road::kFidonet ? jobs : 2L * jobs + 1;
  if (left != 0 || made != expected) {
    std::fprintf(stderr, "%d jobs: %ld files left, %ld files made\n", jobs, left, made);
    std::exit(1);
  }
  fs::remove_all(site);
  return seconds;
}

void Measure(Road road) {
  const int small = 1000, large = 10000;
  double smallSeconds = TimeJobs(road, small);
  double largeSeconds = TimeJobs(road, large);
  const char* name = road == Road::kFidonet ? "fidonet" : "uucp";
  std::printf("%-7s %6d jobs: %8.3f s, %9.1f jobs/s\n", name, small, smallSeconds,
              small / smallSeconds);
  std::printf("%-7s %6d jobs: %8.3f s, %9.1f jobs/s\n", name, large, largeSeconds,
              large / largeSeconds);
  std::printf("%-7s per-job time ratio (10,000 / 1,000): %.2f\n", name,
              (largeSeconds / large) / (smallSeconds / small));
}

}  // namespace

int main(int argc, char** argv) {
  const char* which = argc > 1 ? argv[1] : "both";
  if (std::strcmp(which, "fidonet") != 0 && std::strcmp(which, "uucp") != 0 &&
      std::strcmp(which, "both") != 0) {
    std::fprintf(stderr, "usage: %s [fidonet|uucp|both]\n", argv[0]);
    return 2;
  }
  if (std::strcmp(which, "uucp") != 0) Measure(Road::kFidonet);
  if (std::strcmp(which, "fidonet") != 0) Measure(Road::kUucp);
  return 0;
}
