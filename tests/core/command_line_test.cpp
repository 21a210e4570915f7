/*
 * Checks the command line parser, which works through the arguments from left to right and stores
 * what it finds in a CommandLine. A bad option, a help request or a version request ends the
 * parse, and options before that point keep their effect. FindInformationRequest looks for help or
 * version ahead of the real parse. Priority options go straight to a callback, so the tests also
 * count how often and with what it is called.
 */
#include <gtest/gtest.h>

#include <climits>

#include "core/command_line.h"

namespace kelpie {
namespace {

TEST(CommandLine, DefaultsWithoutArguments) {
  CommandLine cl;
  ASSERT_TRUE(ParseCommandLine({}, cl));
  EXPECT_EQ(cl.systemName, "all");
  EXPECT_EQ(cl.fileName, "");
  EXPECT_EQ(cl.logFileName, "kelpie.log");
  EXPECT_FALSE(cl.bagFlag || cl.namedJobFlag || cl.jobModeFlag || cl.fidonetFlag || cl.netmailFlag);
  EXPECT_FALSE(cl.newsHostAliasGiven);
  EXPECT_EQ(cl.debugLevel, 0);
}

TEST(CommandLine, OptionsTakeEffectLeftToRight) {
  struct Case {
    std::vector<std::string> args;
    // The options overlap: -b sets bag, named and job, -e sets named alone, and -u sets job alone.
    // The -f and -n options set fidonet and netmail.
    bool bag, named, job, fidonet, netmail;
    // The system name holds 15 characters and the file name 79, and longer values are cut there.
    // In "xsbighub" the leading x stands where the dash would, so the value is "bighub".
    std::string systemName, fileName, logFileName;
    // Digits are read up to the first other character: "-x3abc" gives 3 and a bare "-x" gives 0. A
    // number too large for an int stops at INT_MAX.
    int debugLevel;
  } cases[] = {
      {{"-u"}, false, false, true, false, false, "all", "", "kelpie.log", 0},
      {{"-f", "-n"}, false, false, false, true, true, "all", "", "kelpie.log", 0},
      // The first character is not examined.
      {{"/x2"}, false, false, false, false, false, "all", "", "kelpie.log", 2},
      {{"+u", "xsbighub"}, false, false, true, false, false, "bighub", "", "kelpie.log", 0},
      // -b and -e share one buffer; the later value wins.
      {{"-bx", "-ey"}, true, true, true, false, false, "all", "y", "kelpie.log", 0},
      {{"-ey", "-bspool/*.bag"},
       true,
       true,
       true,
       false,
       false,
       "all",
       "spool/*.bag",
       "kelpie.log",
       0},
      {{"-u", "-sALL"}, false, false, true, false, false, "ALL", "", "kelpie.log", 0},
      {{"-lrun.log", "-x1", "-x-1"}, false, false, false, false, false, "all", "", "run.log", -1},
      {{"-x"}, false, false, false, false, false, "all", "", "kelpie.log", 0},
      {{"-x3abc"}, false, false, false, false, false, "all", "", "kelpie.log", 3},
      {{"-x99999999999999999999"},
       false,
       false,
       false,
       false,
       false,
       "all",
       "",
       "kelpie.log",
       INT_MAX},
      // Values are cut to their capacities.
      {{"-s" + std::string(20, 'a')},
       false,
       false,
       false,
       false,
       false,
       std::string(15, 'a'),
       "",
       "kelpie.log",
       0},
      {{"-e" + std::string(100, 'e')},
       false,
       true,
       false,
       false,
       false,
       "all",
       std::string(79, 'e'),
       "kelpie.log",
       0},
      {{"-l" + std::string(100, 'l')},
       false,
       false,
       false,
       false,
       false,
       "all",
       "",
       std::string(100, 'l'),  // a log file path is kept whole
       0},
  };
  for (const Case& c : cases) {
    CommandLine cl;
    // Names the case in failure messages by its first argument. The check for an empty list is
    // needed because front() on an empty vector is undefined.
    std::string shown = c.args.empty() ? "" : c.args.front();
    ASSERT_TRUE(ParseCommandLine(c.args, cl)) << shown;
    EXPECT_EQ(cl.bagFlag, c.bag) << shown;
    EXPECT_EQ(cl.namedJobFlag, c.named) << shown;
    EXPECT_EQ(cl.jobModeFlag, c.job) << shown;
    EXPECT_EQ(cl.fidonetFlag, c.fidonet) << shown;
    EXPECT_EQ(cl.netmailFlag, c.netmail) << shown;
    EXPECT_EQ(cl.systemName, c.systemName) << shown;
    EXPECT_EQ(cl.fileName, c.fileName) << shown;
    EXPECT_EQ(cl.logFileName, c.logFileName) << shown;
    EXPECT_EQ(cl.debugLevel, c.debugLevel) << shown;
  }
}

TEST(CommandLine, NewsHostAliasIsCutTo63) {
  CommandLine cl;
  ASSERT_TRUE(ParseCommandLine({"-p" + std::string(70, 'h')}, cl));
  // The flag tells that -p was used, which a reader of the alias text alone could not tell from an
  // empty value.
  EXPECT_TRUE(cl.newsHostAliasGiven);
  EXPECT_EQ(cl.newsHostAlias, std::string(63, 'h'));
}

// The message shows a dash and the second character of the argument. An argument shorter than two
// characters has none, so "-", "u" and the empty text all give a lone dash. Letters are matched by
// case: -u is valid and -U is not.
TEST(CommandLine, InvalidOptionStopsAfterEarlierOptionsTookEffect) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-u", "-q", "-f"}, "kelpie: invalid option -q\n"},
      {{"-u", "-U"}, "kelpie: invalid option -U\n"},
      {{"-u", "-"}, "kelpie: invalid option -\n"},
      {{"-u", ""}, "kelpie: invalid option -\n"},
      {{"-u", "u"}, "kelpie: invalid option -\n"},
  };
  for (const Case& c : cases) {
    // A fresh object for each case, since flags from an earlier parse would hide whether this one
    // set them.
    CommandLine cl;
    EXPECT_FALSE(ParseCommandLine(c.args, cl)) << c.message;
    EXPECT_TRUE(cl.invalid);
    EXPECT_TRUE(cl.jobModeFlag) << "options before the bad one count";
    EXPECT_FALSE(cl.fidonetFlag) << "options after the bad one do not";
    EXPECT_EQ(InvalidOptionMessage(cl), c.message);
  }
}

TEST(CommandLine, PriorityIsSetAtOnceAndRefusalsAreKept) {
  std::vector<int> calls;
  // Accepts classes 1 and 2 and refuses the others, standing in for the system call.
  auto setPriority = [&calls](int priorityClass) {
    calls.push_back(priorityClass);
    return priorityClass >= 1 && priorityClass <= 2;
  };
  CommandLine cl;
  EXPECT_FALSE(ParseCommandLine({"-y3", "-y1", "-y", "-q", "-y2"}, cl, setPriority));
  // A bare -y asks for class 0. The -y2 is missing because the parse ended at -q.
  EXPECT_EQ(calls, (std::vector<int>{3, 1, 0}));
  // A refusal does not end the parse. The refused classes are kept in order so that the caller can
  // report them.
  EXPECT_EQ(cl.refusedPriorityClasses, (std::vector<int>{3, 0}));
}

// -h (any first character, like every option), --help and --version end
// the parse; an invalid option before them still wins, and a long form
// that is neither stays the invalid option "-".
TEST(CommandLine, HelpAndVersionAreFoundBeforeAnyInvalidOption) {
  struct Case {
    std::vector<std::string> args;
    InformationRequest request;
  } cases[] = {
      {{"-h"}, InformationRequest::kHelp},
      {{"/h"}, InformationRequest::kHelp},
      {{"-u", "--help", "-q"}, InformationRequest::kHelp},
      {{"--version"}, InformationRequest::kVersion},
      {{"-q", "-h"}, InformationRequest::kNone},
      {{"--helpme"}, InformationRequest::kNone},
      {{"-u", "-f"}, InformationRequest::kNone},
  };
  // The search stops at the first invalid option, so {"-q", "-h"} finds no request although -h
  // follows.
  for (const Case& c : cases) EXPECT_EQ(FindInformationRequest(c.args), c.request) << c.args.back();

  CommandLine cl;
  EXPECT_FALSE(ParseCommandLine({"--helpme"}, cl));
  // The character after the first dash is itself a dash, so the message ends in two.
  EXPECT_EQ(InvalidOptionMessage(cl), "kelpie: invalid option --\n");
}

TEST(CommandLine, HelpParsesWithoutSettingThePriority) {
  int calls = 0;
  // Takes no callback, so looking for -h behind -y3 sets no priority.
  EXPECT_EQ(FindInformationRequest({"-y3", "-h"}), InformationRequest::kHelp);
  CommandLine cl;
  // The comma expression counts the call and reports the class as accepted. -y3 stands before -h
  // and is still passed on, while -y4 is not reached.
  EXPECT_TRUE(ParseCommandLine({"-y3", "-h", "-y4"}, cl, [&calls](int) { return ++calls, true; }));
  EXPECT_TRUE(cl.helpRequested);
  EXPECT_EQ(calls, 1) << "the parse stops at -h";
}

}  // namespace
}  // namespace kelpie
