// Reading a file whole, and listing a directory's names
// without looking up each file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dir_list.h"
#include "platform/regular_file.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(ReadWholeFile, ReadsWholeFilesOfAnySizeWithinTheLimit) {
  TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  // A file of any kind is read without its size: in blocks, the first one
  // on the stack, so sizes around a block's are the edge.
  for (FileKinds kinds : {FileKinds::kRegularOnly, FileKinds::kAny}) {
    for (const std::string& content : {std::string(), std::string("x"), std::string(65535, 'a'),
                                       std::string(65536, 'b'), std::string(65537, 'c'), big}) {
      WriteFile(dir / "file", content);
      WholeFile read = ReadWholeFile(dir / "file", {.kinds = kinds});
      ASSERT_EQ(read.status, RegularFileStatus::kOpened) << content.size();
      EXPECT_EQ(read.bytes, content);
    }
    for (std::int64_t limit : {1000, 70000}) {
      WholeFile limited = ReadWholeFile(dir / "file", {.limit = limit, .kinds = kinds});
      EXPECT_EQ(limited.status, RegularFileStatus::kTooLarge) << limit;
      EXPECT_EQ(limited.error, EFBIG);
      EXPECT_TRUE(limited.bytes.empty());
    }
  }
  EXPECT_EQ(ReadWholeFile(dir / "file", {.limit = static_cast<std::int64_t>(big.size())}).bytes,
            big);

  WholeFile missing = ReadWholeFile(dir / "missing");
  EXPECT_EQ(missing.status, RegularFileStatus::kMissing);
  EXPECT_EQ(missing.error, ENOENT);
  WholeFile null = ReadWholeFile("/dev/null", {.kinds = FileKinds::kAny});
  EXPECT_EQ(null.status, RegularFileStatus::kOpened);
  EXPECT_TRUE(null.bytes.empty());
  std::filesystem::create_directories(dir / "sub");
  EXPECT_EQ(ReadWholeFile(dir / "sub", {.kinds = FileKinds::kAny}).status,
            RegularFileStatus::kCannotRead);
}

// What a file of the gateway's own may not be: a FIFO (a plain open would
// wait for a writer for ever), a device, a directory, a link where links
// are refused.
TEST(ReadWholeFile, RefusesWhatIsNoRegularFileWhereTheRuleSaysSo) {
  TempDir dir;
  WriteFile(dir / "file", "bytes");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir / "sub");
  struct Case {
    std::string path;
    ReadRule rule;
    RegularFileStatus status;
  };
  const Case cases[] = {
      {dir / "fifo", {}, RegularFileStatus::kNotRegular},
      {"/dev/null", {}, RegularFileStatus::kNotRegular},
      {dir / "sub", {}, RegularFileStatus::kNotRegular},
      {dir / "link", {.links = LinkRule::kNoFollow}, RegularFileStatus::kNotRegular},
      {dir / "link", {}, RegularFileStatus::kOpened},
      {dir / "file", {.limit = 5, .links = LinkRule::kNoFollow}, RegularFileStatus::kOpened},
      {dir / "file", {.limit = 4}, RegularFileStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    WholeFile read = ReadWholeFile(c.path, c.rule);
    EXPECT_EQ(read.status, c.status) << c.path;
    EXPECT_EQ(read.bytes, c.status == RegularFileStatus::kOpened ? "bytes" : "") << c.path;
  }
}

TEST(ListFileNames, NormalFilesOnlyInNameOrder) {
  TempDir dir;
  WriteFile(dir / "b", "");
  WriteFile(dir / "a", "");
  WriteFile(dir / ".hidden", "");
  std::filesystem::create_directories(dir / "c.dir");
  std::filesystem::create_symlink(dir / "a", dir / "link-to-a");
  std::filesystem::create_symlink(dir / "c.dir", dir / "link-to-dir");
  EXPECT_EQ(ListFileNames(dir.path()),
            (std::vector<std::string>{".hidden", "a", "b", "link-to-a"}));
  EXPECT_EQ(ListFileNames(dir / "missing"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelpie
