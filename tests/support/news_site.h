// A small news site for the routing and unpacking tests: the gateway
// "kelpie" with the news host uunet, the neighbours bighub and leaf (all
// fed in Batch mode, so what they are fed can be read from their
// collecting batches), three mapped areas and an AutoSubscribe line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/gateway.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie::test {

inline SystemEntry BatchNeighbour(const std::string& name, std::vector<std::string> exports) {
  SystemEntry entry;
  entry.name = name;
  entry.batchMode = 1;
  for (std::string& prefix : exports) entry.exports.push_back(ExportEntry{std::move(prefix)});
  return entry;
}

inline AreaMapEntry Area(const std::string& newsgroup, std::int32_t number, char flag = '+') {
  AreaMapEntry entry;
  entry.newsgroup = newsgroup;
  entry.areaTag = ToUpperAscii(newsgroup);
  entry.areaNumber = number;
  entry.flag = flag;
  entry.sizeLimit = 11500;
  return entry;
}

/// "Path:", "Newsgroups:", "Message-ID:" and a body; `extra` goes after
/// the header lines.
inline std::string Article(const std::string& path, const std::string& newsgroups,
                           const std::string& id, const std::string& body = "Hello.\n",
                           const std::string& extra = "") {
  return "Path: " + path + "\nFrom: ann@example.com (Ann)\nNewsgroups: " + newsgroups +
         "\nSubject: test\nDate: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <" + id + ">\n" +
         extra + "\n" + body;
}

/// A plain rnews batch of the articles.
inline std::string Batch(const std::vector<std::string>& articles) {
  std::string batch;
  for (const std::string& article : articles)
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  return batch;
}

class NewsSite : public ::testing::Test {
 protected:
  void SetUp() override {
    QuietGateway(gateway);
    Settings& s = gateway.settings;
    s.Spooldir = site / "spool";
    s.Tempdir = site / "temp";
    s.HomeDir = site / "home";
    s.InNews = site / "innews";
    s.Nodename = "kelpie";
    s.Domain = "fido.example.org";
    s.NewsHost = "uunet";
    s.UseHPFS = 1;
    s.UseRfcDupeCheck = 1;
    s.UseNewsLog = 1;
    s.FakeNode = FidoAddress{2, 240, 99, 0};
    s.ToNode = FidoAddress{2, 240, 1, 0};
    s.TearLine = "--- kelpie";
    gateway.tables.systems.push_back(BatchNeighbour("uunet", {}));
    gateway.tables.systems.push_back(BatchNeighbour("bighub", {"alt.", "kelpie."}));
    gateway.tables.systems.push_back(BatchNeighbour("leaf", {"comp."}));
    gateway.tables.autoSubscribe.push_back(AutoSubscribeEntry{"comp.", "+"});
    gateway.areaMap.table = {Area("alt.test", 1), Area("kelpie.general", 2),
                             Area("kelpie.quiet", 3, '-')};
    gateway.areaMap.highestNumber = 3;
    for (const char* dir : {"spool/uunet", "spool/bighub", "spool/leaf", "temp", "home", "innews"})
      std::filesystem::create_directories(site / dir);
  }

  /// What a neighbour's collecting batch holds ("" when it has none).
  std::string Fed(const std::string& system) { return ReadFile(NewsBatchPath(gateway, system)); }
  /// The messages of an area's packet (none when it has no packet).
  std::vector<ReadMessage> Echomail(std::int32_t areaNumber) {
    std::string path =
        gateway.settings.InNews + Format("/1%07x.PKT", static_cast<unsigned>(areaNumber));
    if (!Exists(path)) return {};
    std::optional<ReadPacket> packet = ParsePacketBytes(ReadFile(path));
    EXPECT_TRUE(packet.has_value()) << path << " is no whole packet";
    return packet ? packet->messages : std::vector<ReadMessage>{};
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : gateway.log.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TempDir site;
  Gateway gateway;
};

}  // namespace kelpie::test
