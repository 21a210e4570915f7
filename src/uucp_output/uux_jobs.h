// Outgoing jobs queued by the UUCP transport's own uux (the Uux setting).
//
// With Uux set, the gateway writes no D./X. files and no command-file lines
// for its neighbours; it runs uux once per job, never through a shell, with
// the job's data on standard input:
//
//   mail     {Uux} -p -r [-a {sender}] {system}!rmail ({recipient})...
//   news     {Uux} -p -r {system}!rnews
//
// {Uux} is the setting split at blanks (the program and its leading
// arguments, e.g. "uux -I /etc/uucp/config"). -p takes the data from
// standard input, -r leaves the call to uucico's schedule, -a names the
// mail's sender (the first word after "From " of its first line) for
// uux's failure notices. Each recipient is one argument in parentheses, so
// that uux takes it as a word, not as a file name. The system is a System
// entry's own name; the recipients have passed IsRecipientAddress.
//
// The transport has the job once uux has exited with 0; any other
// exit, a signal or a uux that cannot be started is a failure, and the
// caller keeps its input for the next run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

struct Gateway;

/// True when outgoing jobs go through uux (the Uux setting is not empty).
bool QueuesThroughUux(const Gateway& gateway);

/// The arguments of the uux run for a mail (without the data).
std::vector<std::string> UuxMailArguments(const Gateway& gateway, const std::string& system,
                                          std::string_view mail,
                                          const std::vector<std::string>& recipients);
/// The arguments of the uux run for news (an article or a batch).
std::vector<std::string> UuxNewsArguments(const Gateway& gateway, const std::string& system);

/// Runs uux with `arguments` and `data` on its standard input. True when it
/// exited with 0; false is logged at level 0 as "{prefix}: uux for {what}
/// failed ...".
[[nodiscard]] bool RunUux(Gateway& gateway, const std::vector<std::string>& arguments,
                          std::string_view data, const char* prefix, const std::string& what);

}  // namespace kelpie
