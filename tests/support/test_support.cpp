/*
 * Makes throwaway sites on disk, queues jobs in their spools, runs real programs there and reads
 * back what they left. RunKelpie, RunProgram and RunProgramWithInput all end in
 * RunWithStandardInput, which prepares the environment, sends the standard streams to files and
 * waits for the child. A test fills a TempDir first, runs a program in it, then checks the outcome
 * with ReadFile, ListFiles or QueuedJobs. What they share is the directory tree, which lasts only
 * as long as its TempDir.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/dir_list.h"
#include "platform/undo_journal.h"

extern char** environ;

namespace kelpie::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kelpie-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's, so it needs a writable string of our own.
  char* made = ::mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure here instead of throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE returns from the function it stands in, which therefore has to return void.
  ASSERT_TRUE(out) << "cannot write " << path;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened adds nothing to the stream, so a missing file and an empty one look
// alike; Exists tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> ListFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  for (const DirEntry& e : ListDirectory(directory, pattern)) names.push_back(e.name);
  return names;
}

void BuildSite(const TempDir& site, const std::string& config, const std::string& newsrc,
               const std::vector<std::string>& directories,
               const std::vector<std::string>& programs) {
  WriteFile(site / "kelpie.cfg", config);
  WriteFile(site / "home/newsrc.cfg", newsrc);
  for (const std::string& directory : directories) fs::create_directories(site / directory);
  for (const std::string& program : programs) {
    fs::create_directories(site / "bin");
    // copy_file takes the permissions along, so the programs stay executable; overwriting lets a
    // site be built twice in one directory.
    fs::copy_file(std::string(KELPIE_SOURCE_DIR) + "/examples/site/bin/" + program,
                  site / ("bin/" + program), fs::copy_options::overwrite_existing);
  }
}

void CopyExampleSite(const TempDir& site) {
  // The target directory exists already, so the contents of the example land directly in it, with
  // no further site/ level.
  fs::copy(std::string(KELPIE_SOURCE_DIR) + "/examples/site", site.path(),
           fs::copy_options::recursive);
}

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The time is broken down in UTC, which keeps the fixed +0000 true whatever TZ says.
  gmtime_r(&now, &utc);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

void QuietGateway(Gateway& gateway) {
  gateway.log.toStandardError = false;
  gateway.log.remember = true;
  gateway.log.debugLevel = 2;
}

RunResult RunKelpie(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
  return RunProgram(KELPIE_BINARY, directory, arguments, environment);
}

namespace {

// Starts the program and waits for its end. posix_spawn does not search PATH, so `program` must be
// a path. If the start fails, the result keeps its defaults: exit code -1 and no output.
RunResult RunWithStandardInput(const std::string& program, const std::string& directory,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::string& inputPath) {
  RunResult result;
  std::vector<std::string> env;
  bool tzGiven = false, lockGiven = false;
  // An entry without "=" is its own name, so a bare "TZ" counts as given: the variable is removed
  // and no default takes its place.
  for (const std::string& e : environment) {
    std::string name = e.substr(0, e.find('='));
    if (name == "TZ") tzGiven = true;
    if (name == "KELPIE_LOCKFILE") lockGiven = true;
  }
  // Inherited variables come first, less those the caller names, so that no name stands twice.
  // With {"A=1", "B"} the inherited A and B both go, and only A=1 is added below.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const std::string& o : environment)
      if (o.substr(0, o.find('=')) == name) overridden = true;
    if (name == "TZ" && !tzGiven) continue;
    // An exported lock file is never shared with the test's own runs.
    if (name == "KELPIE_LOCKFILE" && !lockGiven) continue;
    if (!overridden) env.push_back(entry);
  }
  for (const std::string& o : environment)
    if (o.find('=') != std::string::npos) env.push_back(o);
  if (!tzGiven) env.push_back("TZ=UTC0");
  // Each test site has its own instance lock so parallel tests never wait
  // on one another; the lock tests pass their own.
  if (!lockGiven) env.push_back("KELPIE_LOCKFILE=" + directory + "/.kelpie-test.lock");

  // envp and argv point into env and args, so neither vector may change before posix_spawn has
  // returned.
  std::vector<char*> envp = CStrings(env);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = CStrings(args);

  // Output goes to files, not pipes: a child with much to say cannot block on a full pipe while
  // this process only waits. The names are fixed, so two runs at once in one directory would
  // overwrite each other's output.
  std::string outPath = directory + "/.kelpie-test.out";
  std::string errPath = directory + "/.kelpie-test.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions are carried out in the order added. The files are opened before the change of
  // directory, so a relative `directory` is still resolved from the caller's own.
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // posix_spawn has no portable chdir action before glibc 2.29's
  // addchdir_np; run the child from the site directory through it.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  // A signal can interrupt waitpid before the child has ended; then it is called again.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child killed by a signal gives 128 plus its number, as a shell reports it: SIGABRT, 6,
  // becomes 134.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  // Removed so that tests listing the site's files do not find them.
  fs::remove(outPath);
  fs::remove(errPath);
  return result;
}

}  // namespace

std::string Hex(const std::string& bytes) { return kelpie::HexOf(bytes); }

std::vector<char*> CStrings(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

SystemEntry Neighbour(const std::string& name) {
  SystemEntry entry;
  entry.name = name;
  return entry;
}

void QueueRmailJob(const TempDir& site, int number, const std::string& recipients,
                   const std::string& mail) {
  const std::string data = Format("D.uunetB%04d", number);
  WriteFile(site / ("spool/uunet/" + data), mail);
  WriteFile(site / Format("spool/uunet/X.uunetA%04d", number),
            "U alice uunet\nF " + data + "\nI " + data + "\nC rmail " + recipients + "\n");
}

void QueueNewsJob(const TempDir& site, const std::string& system, const std::string& seq,
                  const std::string& data) {
  // `seq` is used as it stands, without padding: "bighub" and "0001" give D.bighubN0001 and
  // X.bighubR0001. The letters N and R keep these names apart from those of QueueRmailJob.
  std::string dir = site / ("spool/" + system + "/");
  WriteFile(dir + "D." + system + "N" + seq, data);
  WriteFile(dir + "X." + system + "R" + seq, "U news " + system + "\nF D." + system + "N" + seq +
                                                 "\nI D." + system + "N" + seq + "\nC rnews\n");
}

namespace {

// The lines of an execute file, each without its line feed; none when the
// last one has none.
std::optional<std::vector<std::string>> ExecuteLines(const std::string& text) {
  // This check lets the loop go without one: with a final line feed, find succeeds from every
  // start. "a\n\n" gives "a" and an empty line.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool IsDataName(const std::string& name, const std::string& neighbour) {
  const std::string prefix = "D." + neighbour;
  return name.size() == prefix.size() + 4 && name.starts_with(prefix) &&
         name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

// The data file's name and the command of a job the gateway wrote: a mail
// job ("U uucp kelpie", F, I, C) or a news job ("N", "U rnews kelpie", F,
// I, "C rnews").
std::optional<QueuedJob> JobNames(const std::string& text, const std::string& neighbour) {
  std::optional<std::vector<std::string>> lines = ExecuteLines(text);
  if (!lines) return std::nullopt;
  // The leading "N" of a news job moves its F line from 1 to 2. The line counts are checked before
  // `first` is used, so first + 1 is in range for both forms.
  std::size_t first = 1;  // the F line
  if (lines->size() == 5 && (*lines)[0] == "N" && (*lines)[1] == "U rnews kelpie" &&
      (*lines)[4] == "C rnews")
    first = 2;
  else if (lines->size() != 4 || (*lines)[0] != "U uucp kelpie" || !(*lines)[3].starts_with("C "))
    return std::nullopt;
  const std::string& f = (*lines)[first];
  const std::string& i = (*lines)[first + 1];
  if (!f.starts_with("F ") || i != "I " + f.substr(2) || !IsDataName(f.substr(2), neighbour))
    return std::nullopt;
  // `data` holds only the file's name for now; QueuedJobs puts the contents in its place.
  return QueuedJob{lines->back(), f.substr(2)};
}

}  // namespace

std::vector<QueuedJob> QueuedJobs(const TempDir& site, const std::string& neighbour) {
  std::vector<QueuedJob> jobs;
  const std::string directory = site / ("spool/" + neighbour + "/");
  // In the neighbour's directory the gateway's execute files carry its own name, D.kelpie...,
  // while the data files carry the neighbour's.
  for (const std::string& name : ListFiles(directory, "D.kelpie*")) {
    std::string execute = ReadFile(directory + name);
    std::optional<QueuedJob> job = JobNames(execute, neighbour);
    if (!job) {
      // ADD_FAILURE does not stop the test: the odd file is shown and left out, and the other jobs
      // are still returned.
      ADD_FAILURE() << "execute file " << name << ":\n" << execute;
      continue;
    }
    job->data = ReadFile(directory + job->data);
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

std::string FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty element of PATH means the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    // Directories usually have execute bits too, hence the test for a regular file. Any one of the
    // three execute bits is enough.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
      return candidate;
  }
  return std::string();
}

std::string Gunzip(const std::string& compressed) {
  TempDir work;  // (the input is put in a file there)
  // Without gzip in PATH the program name is empty and cannot be started, which fails the
  // expectation below as well.
  RunResult run =
      RunProgramWithInput(FindInPath("gzip"), work.path(), {"-d", "-c"}, {}, compressed);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.exitCode == 0 ? run.out : std::string();
}

RunResult RunProgram(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
  // Reading /dev/null ends at once, so a program that reads its input does not wait on the test's
  // terminal.
  return RunWithStandardInput(program, directory, arguments, environment, "/dev/null");
}

RunResult RunProgramWithInput(const std::string& program, const std::string& directory,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::string& input) {
  std::string inputPath = directory + "/.kelpie-test.in";
  WriteFile(inputPath, input);
  RunResult result = RunWithStandardInput(program, directory, arguments, environment, inputPath);
  // The child has ended by now, so nothing reads the file any more.
  fs::remove(inputPath);
  return result;
}

}  // namespace kelpie::test
