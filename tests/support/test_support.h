// Helpers shared by the tests: temporary directories, files and running
// the real kelpie binary.
#pragma once

#include <string>
#include <vector>

#include "core/gateway.h"

namespace kelpie::test {

/// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// path() + "/" + relative
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

/// Writes a file (creating its directories); aborts the test on failure.
void WriteFile(const std::string& path, const std::string& content);
/// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
/// Names of the files in a directory matching a wildcard, sorted.
std::vector<std::string> ListFiles(const std::string& directory, const std::string& pattern = "*");

// --- test sites of the real binary ----------------------------------------

/// The gateway's names ...
inline const std::string kSiteNames = "Nodename kelpie\nDomain fido.example.org\n";
/// ... its FidoNet address and that of its FidoNet system ...
inline const std::string kSiteNodes = "FakeNode 2:240/99\nToNode 2:240/1\n";
/// ... the spool, and the temporary and home directories (a run changes
/// into the spool, so the others are named from there) ...
inline const std::string kSiteSpool = "Spooldir spool\nTempdir ../temp\nHomeDir ../home\n";
/// ... together: the lines most test sites' kelpie.cfg begins with.
inline const std::string kSiteBase = kSiteNames + kSiteNodes + kSiteSpool;
/// The FidoNet directories under fido/.
inline const std::string kSiteFido =
    "InMail ../fido/inmail\nInNews ../fido/innews\nNetmailDir ../fido/netmail\n";

/// Builds a test site: its kelpie.cfg (`config`, whole) and
/// home/newsrc.cfg, the directories below it, and the programs of
/// examples/site/bin/ it uses, copied into its bin/.
void BuildSite(const TempDir& site, const std::string& config, const std::string& newsrc,
               const std::vector<std::string>& directories,
               const std::vector<std::string>& programs = {});

/// A neighbour of the System table, all but its name as a bare System line
/// leaves it.
SystemEntry Neighbour(const std::string& name);

/// Queues an rmail job from alice at uunet for `recipients` (blank
/// separated), as the UUCP transport leaves it: the data file
/// D.uunetB<number> holding `mail` and the execute file X.uunetA<number>.
void QueueRmailJob(const TempDir& site, int number, const std::string& recipients,
                   const std::string& mail);
/// A mail from Alice Example at uunet to sysop@fido.example.org, as an
/// rmail job's data file holds it.
inline const std::string kMailToTheSysop =
    "From alice Mon Dec 21 09:00:00 2026 remote from uunet\n"
    "From: Alice Example <alice@example.com>\n"
    "To: sysop@fido.example.org\n"
    "Subject: Through the gateway\n"
    "Message-ID: <road@example.com>\n"
    "Date: Mon, 21 Dec 2026 09:00:00 +0000\n"
    "\n"
    "Hello sysop.\n";

/// Queues a rnews job from `system` holding `data` in the site's spool:
/// D.<system>N<seq> and its execute file X.<system>R<seq>.
void QueueNewsJob(const TempDir& site, const std::string& system, const std::string& seq,
                  const std::string& data);

/// A job the gateway queued for a neighbour: its command line ("C rmail
/// john@example.com") and the bytes of its data file.
struct QueuedJob {
  std::string command;
  std::string data;
};
/// The jobs the gateway queued in the site's spool/<neighbour>/, in the
/// order of their execute files' names. An execute file of another form
/// than the gateway writes (a mail job: "U uucp kelpie", "F" and "I" naming
/// the data file, "C" the command; a news job: "N", "U rnews kelpie", F, I,
/// "C rnews") fails the test.
std::vector<QueuedJob> QueuedJobs(const TempDir& site, const std::string& neighbour = "uunet");

/// A copy of examples/site, whole, as a new user starts.
void CopyExampleSite(const TempDir& site);

/// Today's date as a Date: line gives it ("Tue, 22 Dec 2026 10:00:00
/// +0000"): the Message-ID history forgets articles older than three days,
/// so articles whose dupe check matters are dated today.
std::string Today();

/// A Gateway for unit tests: log lines remembered, nothing on stderr.
void QuietGateway(Gateway& gateway);

/// Two lower-case hexadecimal digits a byte, as the journal writes them.
std::string Hex(const std::string& bytes);

/// The argv (or envp) of `words`: a pointer to each, then a null pointer;
/// valid while `words` is unchanged.
std::vector<char*> CStrings(std::vector<std::string>& words);

struct RunResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

/// Runs build/kelpie with the arguments in `directory`, with `environment`
/// entries ("NAME=value") added to the test's environment (an entry "NAME"
/// alone removes the variable). TZ is set to UTC0 unless given.
RunResult RunKelpie(const std::string& directory, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {});
/// The same for another program of the build (kelpie-inspect).
/// The full path of a program found in PATH, or empty.
std::string FindInPath(const std::string& program);
/// What gzip -d makes of `compressed` (empty, and the test failed, when
/// it can't).
std::string Gunzip(const std::string& compressed);

RunResult RunProgram(const std::string& program, const std::string& directory,
                     const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {});
/// RunProgram with `input` on the program's standard input.
RunResult RunProgramWithInput(const std::string& program, const std::string& directory,
                              const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::string& input);

}  // namespace kelpie::test
