#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/directory.h"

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

namespace {

// The exit status of a started child, as RunProgram reports it.
ExitStatus WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kNotStarted;
  }
  if (WIFEXITED(status)) {
    // posix_spawnp reports a missing program as exit 127 from the child on
    // some systems; treat it as "cannot be started".
    return WEXITSTATUS(status) == 127 ? kNotStarted : WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kNotStarted;
}

// SIGPIPE ignored while the gateway writes to a child's pipe: a child that
// ends without reading all of it makes write() fail with EPIPE instead of
// ending the gateway. The old disposition is restored afterwards.
class IgnoredSigpipe {
 public:
  IgnoredSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    saved_ = ::sigaction(SIGPIPE, &ignore, &old_) == 0;
  }
  ~IgnoredSigpipe() {
    if (saved_) ::sigaction(SIGPIPE, &old_, nullptr);
  }
  IgnoredSigpipe(const IgnoredSigpipe&) = delete;
  IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;

 private:
  struct sigaction old_ {};
  bool saved_ = false;
};

}  // namespace

ExitStatus RunProgramWithInput(const std::vector<std::string>& arguments, std::string_view input) {
  if (arguments.empty() || arguments[0].empty()) return kNotStarted;
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return kNotStarted;
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return kNotStarted;
  }
  // The child's standard input is the read end (dup2 clears close-on-exec).
  int started = ::posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  pid_t pid = 0;
  if (started == 0)
    started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[0]);
  if (started != 0) {
    ::close(pipeEnds[1]);
    return kNotStarted;
  }
  {
    IgnoredSigpipe ignored;
    std::size_t written = 0;
    while (written < input.size()) {
      ssize_t n = ::write(pipeEnds[1], input.data() + written, input.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(pipeEnds[1]);
  }
  return WaitForChild(pid);
}

ExitStatus RunProgram(std::string_view commandText) {
  return RunProgram(commandText, SpawnOptions());
}

ExitStatus RunProgram(std::string_view commandText, const SpawnOptions& options) {
  std::vector<std::string> args = SplitArguments(commandText);
  if (args.empty()) return kNotStarted;
  if (!options.workingDirectory.empty() && args[0].find('/') != std::string::npos &&
      args[0][0] != '/') {
    std::string here = CurrentDirectory();
    if (here.empty()) return kNotStarted;
    args[0] = here + "/" + args[0];
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The child reads nothing of the gateway's: its standard input is the
  // null device.
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return kNotStarted;
  pid_t pid = 0;
  int started = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (started == 0 && !options.workingDirectory.empty())
    started = ::posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  // The child's file size limit is the parent's at the spawn: it is lowered
  // for the spawn only, and SIGXFSZ is made to end the child.
  posix_spawnattr_t attributes;
  bool haveAttributes = false;
  struct rlimit saved {};
  bool limited = false;
  if (started == 0 && options.fileSizeLimit > 0) {
    started = ::posix_spawnattr_init(&attributes);
    haveAttributes = started == 0;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    if (started == 0) started = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    if (started == 0) started = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (started == 0 && ::getrlimit(RLIMIT_FSIZE, &saved) == 0) {
      struct rlimit lowered = saved;
      auto limit = static_cast<rlim_t>(options.fileSizeLimit);
      if (lowered.rlim_cur == RLIM_INFINITY || lowered.rlim_cur > limit) lowered.rlim_cur = limit;
      limited = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
      if (!limited) started = errno;
    }
  }
  if (started == 0)
    started = ::posix_spawnp(&pid, argv[0], &actions, haveAttributes ? &attributes : nullptr,
                             argv.data(), environ);
  if (limited) (void)::setrlimit(RLIMIT_FSIZE, &saved);
  if (haveAttributes) ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return kNotStarted;
  return WaitForChild(pid);
}

}  // namespace kelpie
