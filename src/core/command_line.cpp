#include "core/command_line.h"

#include <climits>

#include "core/settings.h"
#include "core/text.h"

namespace kelpie {
namespace {

int DecimalValue(std::string_view text) {
  long long value = ParseDecimal(text);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

int ParseCommandLine(const std::vector<std::string>& arguments, CommandLine& commandLine,
                     const PriorityAction& setPriority) {
  for (const std::string& argument : arguments) {
    if (argument.size() < 2) {
      commandLine.invalid = true;
      commandLine.invalidLetter.clear();
      return 0;
    }
    char letter = argument[1];
    std::string_view value = std::string_view(argument).substr(2);
    switch (letter) {
      case 'b':
        commandLine.bagFlag = true;
        commandLine.jobModeFlag = true;
        commandLine.fileName = CutToCapacity(value, capacity::kFileName);
        break;
      case 'e':
        commandLine.namedJobFlag = true;
        commandLine.fileName = CutToCapacity(value, capacity::kFileName);
        break;
      case 'f':
        commandLine.fidonetFlag = true;
        break;
      case 'l':
        commandLine.logFileName = CutToCapacity(value, capacity::kFileName);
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
      case 'x':
        commandLine.debugLevel = DecimalValue(value);
        break;
      case 'y': {
        int priorityClass = DecimalValue(value);
        bool taken = setPriority ? setPriority(priorityClass) : true;
        if (!taken) commandLine.refusedPriorityClasses.push_back(priorityClass);
        break;
      }
      default:
        commandLine.invalid = true;
        commandLine.invalidLetter.assign(1, letter);
        return 0;
    }
  }
  return 1;
}

std::string InvalidOptionMessage(const CommandLine& commandLine) {
  // An argument without a second character has no letter to show.
  return "kelpie: invalid option -" + commandLine.invalidLetter + "\n";
}

}  // namespace kelpie
