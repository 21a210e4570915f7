// The command line of a run.
//
// Every argument is one option. The option letter is the argument's second
// character; the first character is not looked at ("-x2", "/x2" and "+x2"
// are the same). The value is the rest of the argument, glued to the letter.
// Arguments are handled left to right; a later value replaces an earlier.
//
//   -c<dir>      the site directory: the run starts by changing into it
//                (its kelpie.cfg, relative settings, the log); "-c dir"
//                with the value as the next argument is the same
//   -b<pattern>  job execution mode on the news batch files matching the
//                pattern (sets the BAG and job-mode flags)
//   -e<file>     the one execute file to run with -u (named-job flag)
//   -f           FidoNet mode
//   -l<file>     log file name (default "kelpie.log")
//   -n           netmail mode
//   -p<name>     NewsHostAlias, taken before kelpie.cfg is read
//   -s<system>   system whose jobs -u runs; "all" (exactly) means every one
//   -u           job execution mode
//   -w<seconds>  wait at most this long for the instance lock, then exit 9
//                (without -w, the environment variable KELPIE_LOCK_WAIT;
//                without either, as long as it takes)
//   -x<number>   highest log level written
//   -y<number>   process priority class, set at once
//   -h, --help   the usage text; --version the identification text (both
//                end the parse: the program prints them and exits with 0)
//
// -b and -e share one buffer. Values are cut to their capacities: 15 for the
// system name, 79 for the file names, 63 for NewsHostAlias.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kelpie {

struct CommandLine {
  std::string systemName = "all";          // 15
  std::string fileName;                    // 79, shared by -b and -e
  std::string logFileName = "kelpie.log";  // 79
  std::string siteDirectory;               // -c; empty: the starting directory
  bool bagFlag = false;
  bool namedJobFlag = false;
  bool jobModeFlag = false;
  bool fidonetFlag = false;
  bool netmailFlag = false;
  bool newsHostAliasGiven = false;
  std::string newsHostAlias;  // 63
  int debugLevel = 0;
  /// The most seconds to wait for the instance lock (-w); below 0: no bound.
  int lockWaitSeconds = -1;
  bool lockWaitGiven = false;
  /// The -y classes that could not be taken, in order (logged later, when
  /// the log exists).
  std::vector<int> refusedPriorityClasses;
  /// Set when parsing stopped at an unknown option: the argument's second
  /// character, or empty when the argument had none (a lone "-").
  bool invalid = false;
  std::string invalidLetter;
  /// Set when the parse stopped at -h or --help, or at --version.
  bool helpRequested = false;
  bool versionRequested = false;
};

/// Sets the process priority class of a -y option; false when refused.
using PriorityAction = std::function<bool(int priorityClass)>;

/// Parses the arguments (without the program name) into `commandLine`,
/// calling `setPriority` for each -y at the point it appears. False when an
/// unknown option stopped the parse; the options before it have taken
/// effect then.
[[nodiscard]] bool ParseCommandLine(const std::vector<std::string>& arguments,
                                    CommandLine& commandLine,
                                    const PriorityAction& setPriority = {});

/// The bound of the wait for the instance lock: -w when the arguments give
/// it (parsed without side effects), else `environmentValue` (the
/// KELPIE_LOCK_WAIT variable, null when unset) when it is a number; -1 for
/// no bound.
int LockWaitSeconds(const std::vector<std::string>& arguments, const char* environmentValue);

/// "kelpie: invalid option -%c\n" for the option that stopped the parse.
std::string InvalidOptionMessage(const CommandLine& commandLine);
/// The line written to standard error after the invalid-option message.
inline constexpr const char* kOptionsHint = "kelpie -h lists the options\n";

/// What a run asked to be shown instead of doing its work.
enum class InformationRequest { kNone, kHelp, kVersion };
/// Whether -h, --help or --version comes before any invalid option. The
/// arguments are parsed without side effects (no -y takes effect).
InformationRequest FindInformationRequest(const std::vector<std::string>& arguments);

/// The short usage of kelpie -h: modes, options, kelpie.cfg, the man pages.
std::string UsageText();
/// The identification text of --version: the banner and the X-Mailer name
/// ("Kelpie v0.32(OS/2)", "kelpie 0.32 (OS/2 6.1)"), each on a line.
std::string VersionText();

}  // namespace kelpie
