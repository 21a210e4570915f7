/*
 * Checks which empty directory setting stops a run in each job mode. A row starts from settings
 * with all five directories filled in, clears at most one of them, sets at most one mode flag and
 * compares the keyword that EmptyRequiredDirectory returns.
 */
#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/required_directories.h"
#include "core/settings.h"

namespace kelpie {
namespace {

TEST(RequiredDirectories, EachModeNeedsItsDirectories) {
  struct Case {
    const char* mode;
    const char* emptied;
    const char* expected;  // "" when the run may go on
  } cases[] = {
      {"none", "", ""},           {"none", "Spooldir", "Spooldir"},
      {"none", "InMail", ""},     {"-u", "Tempdir", "Tempdir"},
      {"-u", "InMail", "InMail"}, {"-u", "InNews", "InNews"},
      {"-u", "NetmailDir", ""},   {"-f", "NetmailDir", "NetmailDir"},
      {"-f", "InNews", "InNews"}, {"-n", "NetmailDir", "NetmailDir"},
      {"-n", "InNews", ""},       {"-n", "Spooldir", "Spooldir"},
  };
  for (const Case& c : cases) {
    Settings s;
    s.Spooldir = "spool";
    s.Tempdir = "temp";
    s.InMail = "inmail";
    s.InNews = "innews";
    s.NetmailDir = "netmail";
    // As a std::string, like mode below, this is compared by its text; two const char pointers
    // would be compared by address. An empty value matches no keyword, so nothing is cleared.
    std::string emptied = c.emptied;
    for (auto [keyword, value] :
         {std::pair{"Spooldir", &s.Spooldir}, std::pair{"Tempdir", &s.Tempdir},
          std::pair{"InMail", &s.InMail}, std::pair{"InNews", &s.InNews},
          std::pair{"NetmailDir", &s.NetmailDir}})
      if (emptied == keyword) value->clear();
    CommandLine cl;
    std::string mode = c.mode;
    cl.jobModeFlag = mode == "-u";
    cl.fidonetFlag = mode == "-f";
    cl.netmailFlag = mode == "-n";
    EXPECT_EQ(EmptyRequiredDirectory(s, cl), c.expected) << c.mode << " without " << c.emptied;
  }
}

}  // namespace
}  // namespace kelpie
