// News batch speed: a plain rnews batch of 10,000 and then 100,000
// articles of 2 KB from the news host, each gated to one echo area and fed
// to two neighbours in Batch mode, with the duplicate check on. Prints the
// time, articles per second and MB/s of the batch, the time `cp` takes to
// copy the same bytes on the same file system, their ratio, and the ratio
// of the per-article times of both runs (1.0 is linear).
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/gateway.h"
#include "core/text.h"
#include "news/news_unpack.h"
#include "platform/spawn.h"
#include "uucp_output/news_batch.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kArticleSize = 2048;

std::string MakeArticle(int number) {
  std::string article = kelpie::Format(
      "Path: uunet!alice\nFrom: alice@example.com (Alice)\nNewsgroups: alt.test\nSubject: bench "
      "%d\n"
      "Date: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <%d.bench@example.com>\n\n",
      number, number);
  while (article.size() < kArticleSize - 1) {
    std::string line =
        "The quick brown fox jumps over the lazy dog, line of text in a bench article.\n";
    article.append(line, 0, std::min(line.size(), kArticleSize - 1 - article.size()));
  }
  article.push_back('\n');
  return article;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double seconds = 0;
  double cpSeconds = 0;
  double megabytes = 0;
};

Figures TimeBatch(int articles) {
  std::string pattern = (fs::temp_directory_path() / "kelpie-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  fs::path site(pattern);
  for (const char* dir : {"spool/uunet", "spool/bighub", "spool/leaf", "temp", "home", "innews"})
    fs::create_directories(site / dir);
  fs::path batchPath = site / "spool/uunet/D.uunetN0001";
  {
    std::ofstream out(batchPath, std::ios::binary);
    for (int i = 0; i < articles; ++i) {
      std::string article = MakeArticle(i);
      out << "#! rnews " << article.size() << "\n" << article;
    }
  }
  Figures figures;
  figures.megabytes = static_cast<double>(fs::file_size(batchPath)) / (1024.0 * 1024.0);

  auto cpStart = std::chrono::steady_clock::now();
  if (kelpie::RunProgram("cp " + batchPath.string() + " " + (site / "copy").string()) != 0) {
    std::fprintf(stderr, "cp failed\n");
    std::exit(1);
  }
  figures.cpSeconds = Seconds(cpStart);
  fs::remove(site / "copy");

  kelpie::Gateway gateway;
  gateway.log.toStandardError = false;
  gateway.log.debugLevel = 0;
  kelpie::Settings& s = gateway.settings;
  s.Spooldir = (site / "spool").string();
  s.Tempdir = (site / "temp").string();
  s.HomeDir = (site / "home").string();
  s.InNews = (site / "innews").string();
  s.Nodename = "kelpie";
  s.Domain = "fido.example.org";
  s.NewsHost = "uunet";
  s.UseHPFS = 1;
  s.UseRfcDupeCheck = 1;
  s.FakeNode = kelpie::FidoAddress{2, 240, 99, 0};
  s.ToNode = kelpie::FidoAddress{2, 240, 1, 0};
  for (const char* name : {"uunet", "bighub", "leaf"}) {
    kelpie::SystemEntry entry;
    entry.name = name;
    entry.batchMode = 1;
    entry.exports.push_back(kelpie::ExportEntry{"alt."});
    gateway.tables.systems.push_back(entry);
  }
  kelpie::AreaMapEntry area;
  area.newsgroup = "alt.test";
  area.areaTag = "ALT.TEST";
  area.areaNumber = 1;
  area.flag = '+';
  area.sizeLimit = 11500;
  gateway.areaMap.table.push_back(area);
  gateway.areaMap.highestNumber = 1;

  auto start = std::chrono::steady_clock::now();
  int result = kelpie::UnpackNewsFile(gateway, batchPath.string()).exitCode;
  for (const char* name : {"uunet", "bighub", "leaf"}) (void)kelpie::PackNewsBatch(gateway, name);
  figures.seconds = Seconds(start);

  if (result != 0 || gateway.stats.articlesRouted != articles ||
      gateway.stats.newsGated != articles || gateway.stats.articlesQueued != 2 * articles) {
    std::fprintf(stderr, "%d articles: result %d, routed %d, gated %d, queued %d\n", articles,
                 result, gateway.stats.articlesRouted, gateway.stats.newsGated,
                 gateway.stats.articlesQueued);
    std::exit(1);
  }
  fs::remove_all(site);
  return figures;
}

}  // namespace

// The two counts may be given as arguments (default 10000 100000).
int main(int argc, char** argv) {
  // A run of the gateway always has TZ set (it refuses to start without).
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  const int small = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int large = argc > 2 ? std::atoi(argv[2]) : 100000;
  Figures smallFigures = TimeBatch(small);
  Figures largeFigures = TimeBatch(large);
  for (auto [articles, f] : {std::pair{small, smallFigures}, std::pair{large, largeFigures}}) {
    std::printf(
        "%6d articles (%.1f MB): %7.3f s, %9.0f articles/s, %7.1f MB/s; cp %6.3f s, ratio to cp "
        "%.1f\n",
        articles, f.megabytes, f.seconds, articles / f.seconds, f.megabytes / f.seconds,
        f.cpSeconds, f.seconds / f.cpSeconds);
  }
  std::printf("per-article time ratio (%d / %d): %.2f\n", large, small,
              (largeFigures.seconds / large) / (smallFigures.seconds / small));
  return 0;
}
