/*
 * Turns the arguments of a run into a CommandLine and supplies the texts that a run can show.
 * ParseCommandLine makes one pass and writes straight into the caller's structure, so what stood
 * before the option that stopped it has already taken effect. The lock wait and the information
 * request come from the same pass over a scratch structure, with a priority action that does
 * nothing but return true, so they agree with the real parse on what is an option and what is a
 * value.
 */
#include "core/command_line.h"

#include <climits>

#include "core/config_reader.h"
#include "core/gateway.h"
#include "core/settings.h"
#include "core/text.h"

namespace kelpie {
namespace {

// Clamps instead of casting, because a cast of a number outside the int range would yield a
// different one: 99999999999 becomes INT_MAX.
int DecimalValue(std::string_view text) {
  long long value = ParseDecimal(text);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& commandLine,
                      const PriorityAction& setPriority) {
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    // Also guards the code below, as argument[1] and substr(2) need two characters; an empty
    // argument fails here just as a lone "-" does.
    if (argument.size() < 2) {
      commandLine.invalid = true;
      commandLine.invalidLetter.clear();
      return false;
    }
    // The long forms are whole arguments; any other "--word" stays the
    // invalid option "-".
    if (argument == "--help") {
      commandLine.helpRequested = true;
      return true;
    }
    if (argument == "--version") {
      commandLine.versionRequested = true;
      return true;
    }
    char letter = argument[1];
    std::string_view value = std::string_view(argument).substr(2);
    switch (letter) {
      case 'b':
        commandLine.bagFlag = true;
        commandLine.jobModeFlag = true;
        commandLine.fileName = CutToCapacity(value, capacity::kFileName);
        break;
      case 'c':
        // The one option whose value may also be the next argument
        // ("-c /etc/kelpie" as well as "-c/etc/kelpie").
        if (value.empty() && index + 1 < arguments.size()) value = arguments[++index];
        // An argument taken as the value has been stepped over by ++index, so it is not parsed
        // again: "-c -h" makes "-h" the directory and asks for no help. A bare "-c" at the end
        // leaves the directory empty.
        commandLine.siteDirectory = std::string(value);
        break;
      case 'e':
        // Unlike -b, this leaves jobModeFlag alone, so -u has to be given too, before or after it.
        commandLine.namedJobFlag = true;
        commandLine.fileName = CutToCapacity(value, capacity::kFileName);
        break;
      case 'f':
        commandLine.fidonetFlag = true;
        break;
      case 'l':
        commandLine.logFileName = CutToCapacity(value, capacity::kLogFileName);
        break;
      case 'n':
        commandLine.netmailFlag = true;
        break;
      case 'p':
        commandLine.newsHostAliasGiven = true;
        commandLine.newsHostAlias = CutToCapacity(value, capacity::kNewsHostAlias);
        break;
      case 's':
        commandLine.systemName = CutToCapacity(value, capacity::kSystemName);
        break;
      case 'u':
        commandLine.jobModeFlag = true;
        break;
      case 'h':
        commandLine.helpRequested = true;
        return true;
      case 'w':
        commandLine.lockWaitGiven = true;
        commandLine.lockWaitSeconds = DecimalValue(value);
        break;
      case 'x':
        commandLine.debugLevel = DecimalValue(value);
        break;
      case 'y': {
        int priorityClass = DecimalValue(value);
        // Calling an empty std::function would throw, so without an action the class counts as
        // taken. A refusal is recorded and the parse goes on.
        bool taken = setPriority ? setPriority(priorityClass) : true;
        if (!taken) commandLine.refusedPriorityClasses.push_back(priorityClass);
        break;
      }
      default:
        commandLine.invalid = true;
        commandLine.invalidLetter.assign(1, letter);
        return false;
    }
  }
  return true;
}

int LockWaitSeconds(const std::vector<std::string>& arguments, const char* environmentValue) {
  CommandLine scratch;
  (void)ParseCommandLine(arguments, scratch, [](int) { return true; });
  // The parse result is dropped, so a -w before an invalid option still counts. Once given, -w
  // hides the environment: a negative value means no bound even if the variable holds 30.
  if (scratch.lockWaitGiven) return scratch.lockWaitSeconds < 0 ? -1 : scratch.lockWaitSeconds;
  if (environmentValue == nullptr || *environmentValue == '\0') return -1;
  std::string_view text = environmentValue;
  // One character that is not a digit, as in "30s" or "-5", discards the whole variable and leaves
  // the wait unbounded.
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return DecimalValue(text);
}

std::string InvalidOptionMessage(const CommandLine& commandLine) {
  // An argument without a second character has no letter to show.
  return "kelpie: invalid option -" + commandLine.invalidLetter + "\n";
}

InformationRequest FindInformationRequest(const std::vector<std::string>& arguments) {
  // At most one of the two flags gets set, since the parse returns at the first. With "-q -h" it
  // stops at -q, so the answer is kNone.
  CommandLine scratch;
  (void)ParseCommandLine(arguments, scratch, [](int) { return true; });
  if (scratch.helpRequested) return InformationRequest::kHelp;
  if (scratch.versionRequested) return InformationRequest::kVersion;
  return InformationRequest::kNone;
}

std::string UsageText() {
  return "Usage: kelpie [option...]\n"
         "A batch gateway between a UUCP site and a FidoNet system; each run does one\n"
         "pass of work and exits. The first mode given runs:\n"
         "  -u            execute the UUCP jobs queued in the spool\n"
         "  -s<system>    with -u: only this neighbour's jobs (default all)\n"
         "  -e<file>      with -u: only this execute file of the -s neighbour\n"
         "  -b<pattern>   unpack the news batch files matching the pattern\n"
         "  -f            FidoNet mode: the netmail directory, then inbound packets\n"
         "  -n            netmail mode: the netmail directory only\n"
         "Without a mode a run only packs outgoing news and logs its summary.\n"
         "Options:\n"
         "  -c <dir>      run in the site <dir> (its kelpie.cfg; default: here)\n"
         "  -l<file>      log file (default kelpie.log)\n"
         "  -p<name>      the news host alias, before kelpie.cfg is read\n"
         "  -x<level>     highest log level written: 0 errors, 1 progress, 2 detail\n"
         "  -y<class>     priority class: 1 idle, 2 regular, 3 time-critical, 4 server\n"
         "  -w<seconds>   wait at most this long for another run to end (exit 9)\n"
         "  --check       check kelpie.cfg, the tables and the directories; change nothing\n"
         "  --requeue FILE  put a set-aside job (B*, *.B) or packet (*.bad) back\n"
         "  -h, --help    this text\n"
         "  --version     the identification text\n"
         "A value follows its letter with no blank (-x1, -suunet).\n"
         "kelpie.cfg is read from the site directory (-c, else the directory kelpie is\n"
         "started in); TZ must be set.\n"
         "Exit code 9: invalid option, no TZ, no kelpie.cfg or newsrc.cfg, the lock\n"
         "not taken; 1 and 2: the mode's run result (see EXIT STATUS in kelpie(1)).\n"
         "See kelpie(1), kelpie.cfg(5) and kelpie-inspect(1).\n";
}

std::string VersionText() {
  // A temporary Gateway is enough: the identification texts are built from version numbers,
  // without reading kelpie.cfg.
  Gateway gateway;
  BuildIdentificationTexts(gateway);
  return std::string(kBanner) + "\n" + gateway.settings.MailerName + "\n";
}

}  // namespace kelpie
