// Descriptors kept open: the budget a step may keep, and bytes written in
// place through the descriptor a file was read with.
#include "platform/descriptor.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/deferred_sync.h"
#include "platform/regular_file.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// The budget follows the soft limit, raised toward the hard limit when it
// is short. Each case runs in a child: the limits it sets are its own.
TEST(DescriptorBudget, FollowsTheLimitOfOpenFilesAndRaisesItWhereItMay) {
  struct Case {
    rlim_t soft, hard;
    std::size_t wanted, budget;
    rlim_t softAfter;
  } cases[] = {
      {4096, 4096, 1000, 1000, 4096},        // room enough: nothing changes
      {1024, 4096, 1000, 1000, 1256},        // raised as far as needed
      {1024, 1024, 1000, 1024 - 256, 1024},  // the hard limit holds it back
      {1024, 1100, 1000, 1100 - 256, 1100},  // raised to the hard limit
      {200, 200, 1000, 0, 200},              // nothing beyond the reserve
  };
  for (const Case& c : cases) {
    auto budgetInAChild = [&c]() {
      struct rlimit limit = {c.soft, c.hard};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(2);
      std::size_t budget = DescriptorBudget(c.wanted);
      if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
      std::_Exit(budget == c.budget && limit.rlim_cur == c.softAfter ? 0 : 1);
    };
    EXPECT_EXIT(budgetInAChild(), ::testing::ExitedWithCode(0), "") << c.soft << "/" << c.hard;
  }
}

// Bytes held to write in place through a kept descriptor reach the file
// that was read, also when another file has taken its name since; the
// descriptor is let go by the commit, and by giving the work up (which
// writes nothing).
TEST(KeptDescriptor, BytesHeldWithItGoToTheFileReadAndItGoesWithTheUnit) {
  for (bool commit : {true, false}) {
    TempDir dir;
    const std::string path = dir / "1.msg";
    WriteFile(path, "0123456789");
    Descriptor read;
    WholeFile file =
        ReadWholeFile(path, {.kinds = FileKinds::kAny, .forUpdate = true, .keep = &read});
    ASSERT_TRUE(file.read());
    ASSERT_TRUE(read);
    // The file read keeps a second name; a new file takes its first.
    std::filesystem::create_hard_link(path, dir / "read.msg");
    WriteFile(dir / "new.msg", "abcdefghij");
    std::filesystem::rename(dir / "new.msg", path);

    DeferredSyncSet set;
    auto kept = std::make_shared<Descriptor>(std::move(read));
    std::weak_ptr<Descriptor> watch = kept;
    {
      DeferredSyncScope unit(set);
      ASSERT_TRUE(set.HoldPatch(path, 2, "XY", std::move(kept)));
    }
    EXPECT_FALSE(watch.expired());
    if (commit)
      EXPECT_TRUE(set.Flush());
    else
      (void)set.Rollback();
    EXPECT_TRUE(watch.expired()) << commit;
    EXPECT_EQ(ReadFile(dir / "read.msg"), commit ? "01XY456789" : "0123456789");
    EXPECT_EQ(ReadFile(path), "abcdefghij");
  }
}

}  // namespace
}  // namespace kelpie
