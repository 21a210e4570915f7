// Shared by the kill tests of the real kelpie binary: numbered articles in
// rnews jobs from uunet, their counting in the batches the gateway queues,
// a run started in the background, and the one way a run is killed: the
// whole process group at once (kelpie and the programs it started), as a
// crash of the machine would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/test_support.h"

extern char** environ;

namespace kelpie::test {

/// Article `number` of alt.test from uunet: "Subject: Article <number>".
inline std::string NumberedArticle(int number) {
  std::string article = Format(
      "Path: uunet!ann\nFrom: ann@example.com (Ann Example)\nNewsgroups: alt.test\nSubject: "
      "Article %d\n"
      "Date: Tue, 22 Dec 2026 10:00:00 +0000\nMessage-ID: <%d.kill@example.com>\n\n",
      number, number);
  for (int line = 0; line < 12; ++line)
    article += Format("Line %d of article %d, some words to fill it.\n", line, number);
  return article;
}

/// Queues rnews job `job` of uunet in `spool` (D.uunetN<job>, X.uunetR<job>):
/// a plain batch of articles job * perJob up to the next job's first.
inline void QueueNumberedNewsJob(const std::string& spool, int job, int perJob) {
  std::string batch;
  for (int i = 0; i < perJob; ++i) {
    std::string article = NumberedArticle(job * perJob + i);
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  }
  std::string data = Format("D.uunetN%04d", job);
  WriteFile(spool + "/uunet/" + data, batch);
  WriteFile(spool + "/uunet/" + Format("X.uunetR%04d", job),
            "U news uunet\nF " + data + "\nI " + data + "\nC rnews\n");
}

/// Counts the articles of a plain batch by number; false when it is not
/// made of whole entries.
inline bool CountBatch(const std::string& bytes, std::map<int, int>& counts) {
  std::size_t pos = 0;
  static const std::regex head("#! rnews (\\d+)\n");
  static const std::regex subject("\nSubject: Article (\\d+)\n");
  while (pos < bytes.size()) {
    std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) return false;
    std::smatch m;
    std::string line = bytes.substr(pos, lf + 1 - pos);
    if (!std::regex_match(line, m, head)) return false;
    std::size_t length = std::stoul(m[1].str());
    if (lf + 1 + length > bytes.size()) return false;
    std::string article = bytes.substr(lf + 1, length);
    if (!std::regex_search(article, m, subject)) return false;
    ++counts[std::stoi(m[1].str())];
    pos = lf + 1 + length;
  }
  return true;
}

/// Starts kelpie in `directory` without waiting for it (its output to
/// /dev/null, its lock file in the directory), as the leader of a process
/// group of its own; the process id, or -1.
inline pid_t StartKelpie(const std::string& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // The site's own lock and time zone, whatever the environment holds.
    if (entry.rfind("KELPIE_LOCKFILE=", 0) == 0 || entry.rfind("TZ=", 0) == 0) continue;
    env.push_back(std::move(entry));
  }
  env.push_back("TZ=UTC0");
  env.push_back("KELPIE_LOCKFILE=" + directory + "/.lock");
  std::vector<char*> envp = CStrings(env);
  std::vector<std::string> words{KELPIE_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = CStrings(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

/// Kills the process group of a run StartKelpie started and waits for the
/// run; its wait status.
inline int KillRun(pid_t pid) {
  ::killpg(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

/// Starts kelpie, kills it (the whole group) after `delay`; true when the
/// kill ended the run (it had not finished by then).
inline bool KillAfter(const std::string& directory, const std::vector<std::string>& arguments,
                      std::chrono::microseconds delay) {
  pid_t pid = StartKelpie(directory, arguments);
  if (pid <= 0) return false;
  std::this_thread::sleep_for(delay);
  return WIFSIGNALED(KillRun(pid));
}

}  // namespace kelpie::test
