#include "platform/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace kelpie {

std::vector<std::string> SplitArguments(std::string_view commandText) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < commandText.size()) {
    while (i < commandText.size() && commandText[i] == ' ') ++i;
    std::size_t start = i;
    while (i < commandText.size() && commandText[i] != ' ') ++i;
    if (i > start) args.emplace_back(commandText.substr(start, i - start));
  }
  return args;
}

int RunProgram(std::string_view commandText) {
  std::vector<std::string> args = SplitArguments(commandText);
  if (args.empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child reads nothing of the gateway's: its standard input is the
  // null device.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  pid_t pid = 0;
  int started = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (started == 0)
    started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) {
    // posix_spawnp reports a missing program as exit 127 from the child on
    // some systems; treat it as "cannot be started".
    return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace kelpie
