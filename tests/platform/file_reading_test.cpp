// Reading a file whole with one open, and listing a directory's names
// without looking up each file.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dir_list.h"
#include "platform/fs.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(ReadFileBytes, ReadsWholeFilesOfAnySizeWithinTheLimit) {
  TempDir dir;
  std::string big;
  for (int i = 0; big.size() < 300 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  for (const std::string& content :
       {std::string(), std::string("x"), std::string(65536, 'a'), big}) {
    WriteFile(dir / "file", content);
    FileBytes read = ReadFileBytes(dir / "file");
    ASSERT_EQ(read.status, FileBytes::kRead) << content.size();
    EXPECT_EQ(read.bytes, content);
  }
  FileBytes limited = ReadFileBytes(dir / "file", 1000);
  EXPECT_EQ(limited.status, FileBytes::kTooLarge);
  EXPECT_EQ(limited.error, EFBIG);
  EXPECT_TRUE(limited.bytes.empty());
  EXPECT_EQ(ReadFileBytes(dir / "file", big.size()).bytes, big);

  FileBytes missing = ReadFileBytes(dir / "missing");
  EXPECT_EQ(missing.status, FileBytes::kCannotOpen);
  EXPECT_EQ(missing.error, ENOENT);
  FileBytes null = ReadFileBytes("/dev/null");
  EXPECT_EQ(null.status, FileBytes::kRead);
  EXPECT_TRUE(null.bytes.empty());
  std::filesystem::create_directories(dir / "sub");
  EXPECT_EQ(ReadFileBytes(dir / "sub").status, FileBytes::kCannotRead);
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
