// Message-ID history speed: a msgids.dat of 3,000,000 unexpired records is
// loaded, 1,000,000 articles are checked (half of them dupes of loaded
// records, half new, recorded), and the history of 3,500,000 records is
// saved. Prints the time of each step and their sum (aim: under a second).
// A second pass loads a file in another writer's (unsorted) order.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/dates.h"
#include "core/gateway.h"
#include "news/message_id_history.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 3000000;
constexpr int kChecks = 1000000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string Id(int i) { return "<" + std::to_string(i) + ".bench@news.example.org>"; }

void Pass(const fs::path& home, bool sortedFile) {
  kelpie::Clock clock;
  std::int64_t now = clock.Now();
  {
    std::vector<kelpie::HistoryRecord> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
      records.push_back(kelpie::MakeHistoryRecord(clock, now - i % 86400, Id(i)));
    if (sortedFile)
      std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return kelpie::HistoryOrder(a) < kelpie::HistoryOrder(b);
      });
    std::string bytes;
    for (const auto& record : records) bytes += kelpie::EncodeHistoryRecord(record);
    std::ofstream(home / "msgids.dat", std::ios::binary) << bytes;
  }
  kelpie::Gateway gateway;
  gateway.settings.HomeDir = home.string();
  gateway.settings.UseRfcDupeCheck = 1;
  std::vector<std::string> ids;
  ids.reserve(kChecks);
  for (int i = 0; i < kChecks; ++i) ids.push_back(Id(i % 2 == 0 ? i : kRecords + i));

  auto start = std::chrono::steady_clock::now();
  kelpie::LoadMessageIdHistory(gateway);
  double load = Seconds(start);
  start = std::chrono::steady_clock::now();
  int dupes = 0;
  for (int i = 0; i < kChecks; ++i) {
    std::int64_t date = i % 2 == 0 ? now - i % 86400 : now;
    dupes += kelpie::CheckMessageId(gateway, date, ids[i]) == kelpie::MessageIdCheck::kSeen;
  }
  double check = Seconds(start);
  start = std::chrono::steady_clock::now();
  kelpie::SaveMessageIdHistory(gateway);
  double save = Seconds(start);
  std::printf(
      "%s file: %d records loaded in %.3f s; %d checks (%d dupes) in %.3f s; %lld records saved in "
      "%.3f s;"
      " total %.3f s\n",
      sortedFile ? "sorted" : "unsorted", kRecords, load, kChecks, dupes, check,
      static_cast<long long>(fs::file_size(home / "msgids.dat") / 8), save, load + check + save);
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "kelpie-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path home(pattern);
  Pass(home, true);
  Pass(home, false);
  fs::remove_all(home);
  return 0;
}
