/*
 * Turns a mail or a news item into an argument list for uux, runs it and reduces the exit status
 * to true or false. Both list builders start from the same configured prefix and add the
 * destination after the options. The caller then hands the finished list to the run step along
 * with the data; no state is kept between calls.
 */
#include "uucp_output/uux_jobs.h"

#include "core/gateway.h"
#include "core/log_text.h"
#include "core/recipient_check.h"
#include "platform/spawn.h"

namespace kelpie {
namespace {

// The sender of a mail: the first word after "From " on its first line,
// when it may stand as an address; empty otherwise (uux then names the
// gateway's own user).
std::string EnvelopeSender(std::string_view mail) {
  constexpr std::string_view kFrom = "From ";
  // substr clamps at the end of the text, so a mail shorter than five bytes compares unequal
  // instead of throwing.
  if (mail.substr(0, kFrom.size()) != kFrom) return {};
  std::string_view rest = mail.substr(kFrom.size());
  // "From ann@hub Mon" gives "ann@hub". With no blank or line end, npos makes the word run to the
  // end of the mail.
  std::size_t end = rest.find_first_of(" \t\r\n");
  std::string_view word = rest.substr(0, end);
  return IsRecipientAddress(word) ? std::string(word) : std::string();
}

std::vector<std::string> UuxCommand(const Gateway& gateway) {
  std::vector<std::string> arguments = SplitArguments(gateway.settings.Uux);
  arguments.emplace_back("-p");
  arguments.emplace_back("-r");
  return arguments;
}

}  // namespace

bool QueuesThroughUux(const Gateway& gateway) { return !gateway.settings.Uux.empty(); }

std::vector<std::string> UuxMailArguments(const Gateway& gateway, const std::string& system,
                                          std::string_view mail,
                                          const std::vector<std::string>& recipients) {
  std::vector<std::string> arguments = UuxCommand(gateway);
  if (std::string sender = EnvelopeSender(mail); !sender.empty()) {
    arguments.emplace_back("-a");
    arguments.push_back(sender);
  }
  arguments.push_back(system + "!rmail");
  // Recipient "ann" on system "hub" ends the list as hub!rmail (ann).
  for (const std::string& recipient : recipients) arguments.push_back("(" + recipient + ")");
  return arguments;
}

std::vector<std::string> UuxNewsArguments(const Gateway& gateway, const std::string& system) {
  std::vector<std::string> arguments = UuxCommand(gateway);
  arguments.push_back(system + "!rnews");
  return arguments;
}

bool RunUux(Gateway& gateway, const std::vector<std::string>& arguments, std::string_view data,
            const char* prefix, const std::string& what) {
  ExitStatus status = RunProgramWithInput(arguments, data);
  if (status == 0) {
    // front() needs a non-empty list; the builders' fixed options ensure that.
    gateway.log(1, "%s: queued %s with %s", prefix, what.c_str(), arguments.front().c_str());
    return true;
  }
  // Joined for the log only: the spaces no longer show where one argument ends.
  std::string command;
  for (const std::string& argument : arguments) command += (command.empty() ? "" : " ") + argument;
  if (status < 0)
    gateway.log(0, "%s: uux for %s failed: cannot start %s", prefix, what.c_str(),
                LogText(command).c_str());
  else
    gateway.log(0, "%s: uux for %s failed: %s exited with %d", prefix, what.c_str(),
                LogText(command).c_str(), status);
  return false;
}

}  // namespace kelpie
