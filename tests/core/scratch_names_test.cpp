// Every scratch name a writer takes from the tables is one the start of
// the next run sweeps.
#include "core/scratch_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gateway.h"
#include "core/stale_temporaries.h"
#include "platform/atomic_file.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(ScratchNames, WhatTheWritersNameTheSweepRemoves) {
  TempDir site;
  Gateway gateway;
  QuietGateway(gateway);
  gateway.settings.Tempdir = site / "temp";
  gateway.settings.HomeDir = site / "home";
  std::vector<std::string> left;
  for (std::size_t kind = 0; kind < static_cast<std::size_t>(TempdirScratch::kCount); ++kind) {
    auto scratch = static_cast<TempdirScratch>(kind);
    if (scratch == TempdirScratch::kDecompressedBatch) continue;
    std::string path = MakeScratchName(gateway, scratch);
    WriteFile(path, "half");
    left.push_back(path);
    if (scratch == TempdirScratch::kGzipBatchCopy) {
      // What the decompressor makes of the copy: its name without ".gz".
      left.push_back(path.substr(0, path.size() - 3));
      WriteFile(left.back(), "half");
    }
  }
  for (std::string_view name : kHomeFileNames) {
    left.push_back(TemporaryNameOf(gateway.settings.HomeDir + "/" + std::string(name)));
    WriteFile(left.back(), "half");
  }
  // Work that waits for the next run, and files not of the gateway's making.
  const std::string kept[] = {site / "temp/netm0001.msg", site / "temp/comp12345",
                              site / "home/kelpie.dat", site / "home/notes.tmp"};
  for (const std::string& path : kept) WriteFile(path, "whole");

  RemoveStaleTemporaries(gateway);
  for (const std::string& path : left) EXPECT_FALSE(Exists(path)) << path;
  for (const std::string& path : kept) EXPECT_TRUE(Exists(path)) << path;
}

TEST(ScratchNames, PatternsAndPaths) {
  EXPECT_EQ(ScratchPattern(ScratchNameOf(TempdirScratch::kGzipBatchCopy)), "comp????.gz");
  EXPECT_EQ(ScratchPattern(ScratchNameOf(TempdirScratch::kDecompressedBatch)), "comp????");
  Gateway gateway;
  gateway.settings.HomeDir = "/site/home";
  EXPECT_EQ(HomeFilePath(gateway, HomeFile::kUndoJournal), "/site/home/kelpie.jnl");
}

}  // namespace
}  // namespace kelpie
