// What a new user sees: kelpie -h, --help and --version, and the hint after
// an invalid option.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(Help, HelpAndVersionPrintOnStandardOutputAndExitWith0) {
  for (const char* option : {"-h", "--help"}) {
    TempDir site;  // no kelpie.cfg, no TZ: neither is needed
    // A bare "TZ" entry takes the variable out of the child's environment. Putting -u first shows
    // that a help option still wins after a mode has been chosen.
    RunResult run = RunKelpie(site.path(), {"-u", option}, {"TZ"});
    EXPECT_EQ(run.exitCode, 0) << option;
    EXPECT_EQ(run.err, "") << option;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(run.out.rfind("Usage: kelpie [option...]\n", 0), 0u) << run.out;
    for (const char* text : {"  -u ", "  -f ", "  -n ", "  -b<pattern>", "  -x<level>",
                             "kelpie.cfg is read from", "kelpie.cfg(5)", "kelpie-inspect(1)"})
      EXPECT_NE(run.out.find(text), std::string::npos) << text;
    EXPECT_FALSE(Exists(site / "kelpie.log")) << "help runs nothing";
  }
  TempDir site;
  RunResult version = RunKelpie(site.path(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("Kelpie v0.32(OS/2)\nkelpie 0.32 (OS/2 ", 0), 0u) << version.out;
  EXPECT_FALSE(Exists(site / "kelpie.log"));
}

TEST(Help, AnInvalidOptionKeepsItsLineAndExitCodeWithOneHint) {
  struct Case {
    std::vector<std::string> arguments;
    // The message shows the minus and at most one more character, so --helpme is reported as "--".
    // With -q before -h, the first bad option ends the run and no help appears.
    const char* out;
  } cases[] = {
      {{"-q"}, "kelpie: invalid option -q\n"},
      {{"-"}, "kelpie: invalid option -\n"},
      {{"--helpme"}, "kelpie: invalid option --\n"},
      {{"-q", "-h"}, "kelpie: invalid option -q\n"},
  };
  for (const Case& c : cases) {
    TempDir site;
    RunResult run = RunKelpie(site.path(), c.arguments);
    // Code 9 alone proves little, since a site without kelpie.cfg also ends with 9; the two exact
    // text comparisons pin down the cause.
    EXPECT_EQ(run.exitCode, 9) << c.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "kelpie -h lists the options\n") << c.out;
  }
}

}  // namespace
}  // namespace kelpie
