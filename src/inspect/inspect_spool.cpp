// The UUCP spool: execute files, command files and data files, read with
// the gateway's own execute-file reader and its spool names.
#include <algorithm>
#include <filesystem>
#include <map>

#include "core/gateway.h"
#include "core/rfc_header.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "inspect/file_kind.h"
#include "inspect/inspectors.h"
#include "news/article_routing.h"
#include "news/news_unpack.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "uucp_input/job_execution.h"

namespace kelpie {
namespace {

// Where a spool file lies: the neighbour's directory below the spool root.
struct SpoolPlace {
  // Normalised by PlaceOf and handed to the gateway as Spooldir, so the gateway's path functions
  // start from the directory the inspected file really lies in.
  std::string root;    // the spool root (absolute)
  std::string system;  // the neighbour, named like its directory
  std::string name;    // the file's name in that directory
  // Guessed from the file's name alone; PrepareGateway turns it into the UseHPFS setting, 1 or 0.
  bool longNames = false;
};

// The length test has to come first: with a text shorter than the ending, the subtraction would
// wrap round and substr would throw. "job.xqt" with ".XQT" compares its last four characters and
// matches; "B" with ".B" is refused by length.
bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// The naming scheme shows in the name: "X.", "C.", "D." and "B" names are
// long names, "*.XQT", "*.CMD", "*.DAT" and "*.B" short ones.
SpoolPlace PlaceOf(const std::string& path) {
  // With the error code, absolute reports a failure without throwing. Normalising removes "." and
  // ".." by text alone, so "./X.12" given inside /spool/alpha still yields the neighbour "alpha"
  // and not ".".
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  SpoolPlace place;
  // The path is taken apart from its end: /spool/alpha/X.12 gives the name X.12, the system alpha
  // and the root /spool. The file must therefore lie exactly one directory below the spool root.
  place.name = absolute.filename().string();
  place.system = absolute.parent_path().filename().string();
  place.root = absolute.parent_path().parent_path().string();
  const std::string& name = place.name;
  // The prefixes are matched with their case, and before the short endings are looked at, so a
  // name such as D.12.DAT counts as a long name.
  place.longNames = name.rfind("X.", 0) == 0 || name.rfind("C.", 0) == 0 ||
                    name.rfind("D.", 0) == 0 || name.rfind("BX.", 0) == 0 || name == "NewsOut";
  // A name that fits neither scheme is taken as long. Short names are thus the ones with a known
  // ending and no long prefix: 0001.xqt is short, while notes.txt is long.
  if (!place.longNames && !EndsWithNoCase(name, ".XQT") && !EndsWithNoCase(name, ".CMD") &&
      !EndsWithNoCase(name, ".DAT") && !EndsWithNoCase(name, ".B"))
    place.longNames = true;
  return place;
}

// A gateway that sees the spool as a run of it would, its log kept.
void PrepareGateway(Gateway& gateway, const SpoolPlace& place) {
  // Log lines are kept in memory and stay off standard error, because ReportLogLines later turns
  // them into problems of the inspection. This must be set before DecideJob runs, or its lines
  // would be lost to the report.
  gateway.log.toStandardError = false;
  gateway.log.remember = true;
  gateway.settings.Spooldir = place.root;
  gateway.settings.UseHPFS = place.longNames ? 1 : 0;
  // The site's node name is not known here. A name no spool file begins
  // with keeps the rule of the gateway's own names (D.{node}...) from
  // matching a neighbour's file; the command file still names every file
  // the gateway sends.
  gateway.settings.Nodename = "\x01";
}

// Callers pass SpoolPlace::longNames, so the text shows the scheme the gateway was set up with.
const char* SchemeText(bool longNames) {
  return longNames ? "long names (UseHPFS)" : "short names";
}

// Blanks in a row and at the end give empty words, and ShowJob relies on that to find empty
// recipients. "a  b" gives "a", "" and "b"; "a " gives "a" and ""; an empty text gives one empty
// word.
std::vector<std::string> SplitAtBlanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  // The comparison is "<=" so that a blank as the last character still yields its empty word. For
  // "a " the second round starts at 2, the size, and adds ""; start then becomes 3 and the loop
  // ends.
  while (start <= text.size()) {
    std::size_t blank = text.find(' ', start);
    if (blank == std::string_view::npos) blank = text.size();
    words.emplace_back(text.substr(start, blank - start));
    start = blank + 1;
  }
  return words;
}

// Needs a gateway set up by PrepareGateway, whose log remembers its lines. Log lines of other
// Gateway objects are not seen here.
void ReportLogLines(const Gateway& gateway, Inspection& inspection) {
  for (const std::string& line : gateway.log.lines)
    inspection.Problem("the gateway would log: " + Printable(line));
}

// One send line of a command file: "S local remote uucp - local 0666".
struct SendLine {
  // Both stay empty unless the line begins with the word S and has at least three words. Callers
  // use the empty value as the sign that no names were found.
  std::string local, remote;
  // Stricter than having names: a line can carry a local and a remote name and still not be well
  // formed.
  bool wellFormed = false;
};

// The names are taken leniently and the form is judged separately, so that a line with a wrong
// mode or a missing word can still have its files checked by InspectCommandFile.
SendLine ParseSendLine(std::string_view line) {
  std::vector<std::string> words;
  // Unlike recipients, the words of a send line may be parted by several blanks, so the empty
  // words of SplitAtBlanks are dropped.
  for (const std::string& word : SplitAtBlanks(line))
    if (!word.empty()) words.push_back(word);
  SendLine send;
  if (words.size() >= 3 && words[0] == "S") {
    send.local = words[1];
    send.remote = words[2];
  }
  // The local name must appear twice, as words 1 and 5: "S D.7 X.7 uucp - D.7 0666" is well
  // formed, but with D.8 in the second place it is not, though local and remote are still set.
  send.wellFormed = words.size() == 7 && words[0] == "S" && words[3] == "uucp" && words[4] == "-" &&
                    words[5] == words[1] && words[6] == "0666";
  return send;
}

// The send lines of the neighbour's command file, by remote name.
std::map<std::string, std::string> CommandFileSends(const Gateway& gateway,
                                                    const std::string& system) {
  // Keyed by remote name, because a job names its files as the neighbour will know them. When two
  // lines give the same remote name, the later one replaces the earlier.
  std::map<std::string, std::string> sends;
  WholeFile content = ReadWholeFile(CommandFilePath(gateway, system), {.kinds = FileKinds::kAny});
  // An unreadable command file gives an empty map, so CheckOutgoingJob then reports each named
  // file, and the job itself, as sent by no line.
  if (!content.read()) return sends;
  for (std::string_view line : TextLines(content.bytes)) {
    SendLine send = ParseSendLine(line);
    // Lines that gave no names are passed over silently here; InspectCommandFile is where a
    // malformed line is reported.
    if (!send.remote.empty()) sends[send.remote] = send.local;
  }
  return sends;
}

// Shows the job as already read and reports faults in its command and recipients. It looks at no
// file; the files are left to CheckOutgoingJob and ShowIncomingFiles.
void ShowJob(const JobRecord& job, Inspection& inspection) {
  std::string command = job.command, arguments;
  // The arguments must be copied out before the command is cut at the first blank. "rmail a b"
  // becomes the command "rmail" and the arguments "a b"; without a blank the whole text is the
  // command and the arguments are empty.
  if (std::size_t blank = command.find(' '); blank != std::string::npos) {
    arguments = command.substr(SkipSpaces(command, blank));
    command.resize(blank);
  }
  inspection.Field("command", command.empty() ? "(none)" : Printable(command));
  if (command == "rmail") {
    // The count includes empty recipients: "a  b" shows as 3. An rmail without arguments gives one
    // empty recipient, which is reported below.
    std::vector<std::string> recipients = SplitAtBlanks(arguments);
    std::string shown;
    for (const std::string& recipient : recipients)
      shown += (shown.empty() ? "" : ", ") + Printable(recipient);
    inspection.Field("recipients", Format("%zu: ", recipients.size()) + shown);
    for (const std::string& recipient : recipients) {
      if (recipient.empty())
        inspection.Problem(
            "an empty recipient (two blanks in a row, or a blank at the end of the C line)");
      else if (HasControlBytes(recipient))
        inspection.Problem("the recipient " + Printable(recipient) +
                           " holds a control byte: the mail is bounced");
    }
  } else if (!command.empty() && command != "rnews") {
    // An empty command is not reported here; it has been shown as "(none)" above.
    inspection.Problem("the command " + Printable(command) +
                       " is neither rmail nor rnews: the gateway runs nothing and removes the job");
  }
  if (!job.user.empty()) inspection.Field("user", Printable(job.user));
  if (!job.jobId.empty()) inspection.Field("job id", Printable(job.jobId));
  if (!job.requestor.empty()) inspection.Field("requestor", Printable(job.requestor));
  if (!job.statusFile.empty()) inspection.Field("status", Printable(job.statusFile));
  if (!job.outputFile.empty())
    inspection.Field("output",
                     Printable(job.outputFile) +
                         (job.outputSystem.empty() ? "" : " on " + Printable(job.outputSystem)));
  // Each flag text brings its own leading blank, so substr(1) removes the first one and leaves the
  // others as separators. The emptiness test before it also keeps an empty field from being shown.
  std::string flags;
  if (job.reportFailure) flags += " report-failure(Z)";
  if (job.reportSuccess) flags += " report-success(n)";
  if (job.returnInput) flags += " return-input(B)";
  if (job.directExecution) flags += " direct(E)";
  if (!flags.empty()) inspection.Field("flags", flags.substr(1));
}

// An outgoing job (stored under a data name): the files it names are the
// neighbour's names, sent by the command file from local files.
void CheckOutgoingJob(const Gateway& gateway, const SpoolPlace& place, const JobRecord& job,
                      Inspection& inspection) {
  std::map<std::string, std::string> sends = CommandFileSends(gateway, place.system);
  std::string commandFile = BaseNameOfPath(CommandFilePath(gateway, place.system));
  // The input is added only if the job does not already require it, so that a file named both ways
  // is checked once.
  std::vector<std::string> named = job.requiredFiles;
  if (job.hasInput && std::find(named.begin(), named.end(), job.input) == named.end())
    named.push_back(job.input);
  for (const std::string& remote : named) {
    // A name no line sends is a different fault from a local file that is gone: in the first case
    // there is no local name to look for, so the presence check is skipped.
    auto send = sends.find(remote);
    if (send == sends.end()) {
      inspection.Problem(Printable(remote) + " is sent by no line of " + commandFile +
                         ": the job's input never arrives");
      continue;
    }
    bool present = FileExists(SpoolFilePath(gateway, place.system, send->second));
    inspection.Field("sends", Printable(remote) + " from " + Printable(send->second) +
                                  (present ? ", present" : ", missing"));
    if (!present)
      inspection.Problem("the local file " + Printable(send->second) + " of " + Printable(remote) +
                         " is missing");
  }
  // The job file needs a send line of its own, with its local name on the left and an X. name on
  // the right. For D.9, a line "S D.9 X.9 ..." satisfies this, while "S D.9 D.9 ..." does not, as
  // the file would arrive as plain data.
  bool sent = false;
  for (const auto& [remote, local] : sends)
    if (local == place.name && remote.rfind("X.", 0) == 0) sent = true;
  if (!sent)
    inspection.Problem("no line of " + commandFile + " sends this file as an execute file");
}

// An incoming job: the input and the required files in the neighbour's
// directory, as job execution finds them.
void ShowIncomingFiles(const Gateway& gateway, const SpoolPlace& place, const JobRecord& job,
                       Inspection& inspection) {
  // Names are tested before a path is built from them, so an unsafe one is shown but never looked
  // up on disk.
  for (const std::string& required : job.requiredFiles) {
    if (!IsSafeSpoolFileName(required)) {
      inspection.Field("requires", Printable(required) + " (an unsafe name)");
      continue;
    }
    // The neighbour's name and the name on disk can differ, so the stored name is added to the
    // line when it is another one.
    std::string stored = StoredSpoolName(gateway, required);
    bool present = FileExists(IncomingSpoolPath(gateway, place.system, required));
    inspection.Field("requires", Printable(required) +
                                     (stored == required ? "" : " stored as " + stored) +
                                     (present ? ", present" : ", missing"));
  }
  if (!job.hasInput) {
    inspection.Field("input", "none: the null device");
  } else if (IsSafeSpoolFileName(job.input)) {
    // The file is looked up under resolvedInput, while job.input is the name shown; the two appear
    // together when they differ.
    bool present = FileExists(IncomingSpoolPath(gateway, place.system, job.resolvedInput));
    inspection.Field(
        "input",
        Printable(job.input) +
            (job.resolvedInput == job.input ? "" : " found as " + Printable(job.resolvedInput)) +
            (present ? ", present" : ", missing"));
    // Reported only when the job is marked neither missing nor unsafe. InspectExecuteFile sets the
    // missing mark after naming absent files itself, so the same file is not reported as two
    // problems.
    if (!present && !job.missing && !job.unsafe)
      inspection.Problem("the input " + Printable(job.input) +
                         " is missing: the command would read nothing");
  }
}

}  // namespace

// DecideJob does the reading and deciding; the functions above then show its record. Outgoing jobs
// are checked against the command file, others against the files in the neighbour's directory.
// InspectDataFile also comes here when a data file turns out to hold a job.
void InspectExecuteFile(const std::string& path, std::string_view bytes, Inspection& inspection) {
  inspection.kind = "UUCP execute file";
  inspection.unit = "job";
  inspection.count = 1;
  SpoolPlace place = PlaceOf(path);
  // Direction shows in the name alone: an execute file under a data name is waiting to be sent,
  // and will get its X. name from the command file.
  bool outgoing = place.name.rfind("D.", 0) == 0 || EndsWithNoCase(place.name, ".DAT");
  bool setAside = place.name.rfind("BX.", 0) == 0 || EndsWithNoCase(place.name, ".B");
  if (outgoing) inspection.kind = "UUCP execute file, outgoing (held under a data name)";
  if (setAside) inspection.kind = "UUCP execute file, set aside";
  Gateway gateway;
  PrepareGateway(gateway, place);
  inspection.Field("neighbour", Printable(place.system) + ", " + SchemeText(place.longNames));
  // An outgoing job names files as the neighbour will know them, so they cannot be looked for here
  // under those names. It is read with kLinesOnly, and CheckOutgoingJob does the matching by send
  // line.
  JobPlan plan = DecideJob(gateway, path, place.system, bytes, nullptr,
                           outgoing ? JobFileCheck::kLinesOnly : JobFileCheck::kNamedFiles);
  // Job execution stops reading at a missing file; the job is shown whole,
  // read line by line, and each missing file is the problem.
  JobRecord job = plan.job;
  bool missing = !outgoing && plan.job.missing;
  if (missing) {
    // The second reading uses a gateway of its own, so its log lines do not mix with those of the
    // first. The decision shown below still comes from the first plan; only the job record is
    // replaced.
    Gateway reader;
    PrepareGateway(reader, place);
    job = DecideJob(reader, path, place.system, bytes, nullptr, JobFileCheck::kLinesOnly).job;
    // The lines-only record is marked missing by hand, which stops ShowIncomingFiles from
    // reporting the input a second time.
    job.missing = true;
    for (const std::string& required : job.requiredFiles)
      if (IsSafeSpoolFileName(required) &&
          !FileExists(IncomingSpoolPath(gateway, place.system, required)))
        inspection.Problem("the file " + Printable(required) +
                           " the job requires has not arrived: job execution sets the job aside" +
                           (setAside ? "" : " until it does"));
  }
  ShowJob(job, inspection);
  if (outgoing)
    CheckOutgoingJob(gateway, place, job, inspection);
  else
    ShowIncomingFiles(gateway, place, job, inspection);
  if (setAside)
    inspection.Show(
        "a set-aside job: job execution no longer takes it; kelpie --requeue puts it "
        "back");
  // An outgoing job is run by the neighbour, not by job execution here, so no decision is shown
  // for it. An action that is neither kRun nor kSetAside is shown as a refusal.
  if (!outgoing) {
    const char* decision = plan.action == JobAction::kRun ? "job execution would run it"
                           : plan.action == JobAction::kSetAside
                               ? "job execution would set it aside"
                               : "job execution would refuse it and remove it";
    inspection.Show(decision);
  }
  // The missing file is named above already.
  if (!missing) ReportLogLines(gateway, inspection);
  // An empty file has no last line; the test also guards back(), which must not be called on an
  // empty view.
  if (!bytes.empty() && bytes.back() != '\n')
    inspection.ProblemAt(bytes.size(), "the last line has no line end");
}

// Works in two passes. The first shows and checks the lines and sorts them into data files and
// execute files; the second opens the execute files and compares their required files with the
// data names collected.
void InspectCommandFile(const std::string& path, std::string_view bytes, Inspection& inspection) {
  inspection.kind = "UUCP command file";
  inspection.unit = "send line";
  SpoolPlace place = PlaceOf(path);
  Gateway gateway;
  PrepareGateway(gateway, place);
  inspection.Field("neighbour", Printable(place.system) + ", " + SchemeText(place.longNames));
  std::map<std::string, std::string> sentData;  // remote D. name -> local name
  std::vector<std::pair<int, SendLine>> executes;
  int number = 0;
  for (std::string_view line : TextLines(bytes)) {
    // Empty lines are numbered too, so that the numbers agree with an editor's, but they do not
    // add to the count of send lines.
    ++number;
    if (line.empty()) continue;
    ++inspection.count;
    SendLine send = ParseSendLine(line);
    inspection.Show(Format("%3d ", number) + Printable(line));
    if (!send.wellFormed)
      inspection.ProblemInLine(number,
                               "not a send line of the form \"S local remote uucp - local 0666\"");
    // No names were found, and the line has already been reported as malformed.
    if (send.local.empty()) continue;
    // Must come before the path is built, so that a name leading out of the directory is neither
    // looked up nor opened in the second pass.
    if (!IsSafeSpoolFileName(send.local) || !IsSafeSpoolFileName(send.remote)) {
      inspection.ProblemInLine(number,
                               "an unsafe file name: it would leave the neighbour's directory");
      continue;
    }
    std::string localPath = SpoolFilePath(gateway, place.system, send.local);
    if (!FileExists(localPath))
      inspection.ProblemInLine(number, "the file " + Printable(send.local) +
                                           " is missing: the transport cannot send it");
    // The remote name decides what the line sends, whatever the local name looks like, since
    // execute files are held locally under data names. The line number is kept for the problems of
    // the second pass.
    if (send.remote.rfind("X.", 0) == 0)
      executes.emplace_back(number, send);
    else if (send.remote.rfind("D.", 0) == 0)
      sentData[send.remote] = send.local;
    else
      inspection.ProblemInLine(
          number, "the remote name " + Printable(send.remote) + " is neither a D. nor an X. file");
  }
  // Each execute file sent must be one, and its data files must be sent too.
  for (const auto& [number, send] : executes) {
    std::string localPath = SpoolFilePath(gateway, place.system, send.local);
    WholeFile content = ReadWholeFile(localPath, {.kinds = FileKinds::kAny});
    // A file that is not there has been reported in the first pass, so it is passed over here.
    if (!content.read()) continue;
    if (!LooksLikeExecuteFile(content.bytes)) {
      inspection.ProblemInLine(number, "the file " + Printable(send.local) + " is sent as " +
                                           Printable(send.remote) + " but is no execute file");
      continue;
    }
    // A fresh gateway for each job keeps state from one reading out of the next. Its remembered
    // log is not shown, as only the required files are wanted.
    Gateway reader;
    PrepareGateway(reader, place);
    JobRecord job =
        DecideJob(reader, localPath, place.system, content.bytes, nullptr, JobFileCheck::kLinesOnly)
            .job;
    for (const std::string& required : job.requiredFiles)
      if (!sentData.count(required))
        inspection.ProblemInLine(number, "the job " + Printable(send.remote) + " requires " +
                                             Printable(required) + ", which no earlier line sends");
  }
  if (!bytes.empty() && bytes.back() != '\n')
    inspection.ProblemAt(bytes.size(),
                         "the last line has no line end: the next append would join it");
}

void InspectDataFile(const std::string& path, std::string_view bytes, Inspection& inspection) {
  // Tested first, because an outgoing job also lies under a data name. InspectExecuteFile then
  // sets the kind itself and sees from the D. or .DAT name that the job is outgoing.
  if (LooksLikeExecuteFile(bytes)) {
    InspectExecuteFile(path, bytes, inspection);
    return;
  }
  SpoolPlace place = PlaceOf(path);
  inspection.kind = "UUCP data file";
  inspection.Field("size", Format("%zu bytes", bytes.size()));
  // The blank matters: "From " opens a mail envelope line, while a "From:" header does not match
  // and the file goes on to the news test.
  if (bytes.rfind("From ", 0) == 0) {
    inspection.kind = "UUCP data file, a mail";
    Clock clock;
    MailHeader header;
    (void)ParseMailHeader(clock, bytes, header);
    // A mail without any line end is shown as one envelope line, the whole of its bytes.
    std::size_t lineEnd = bytes.find('\n');
    inspection.Field(
        "envelope",
        Printable(bytes.substr(0, lineEnd == std::string_view::npos ? bytes.size() : lineEnd)));
    inspection.Field("from", Printable(header.from));
    inspection.Field("to", Printable(header.to));
    inspection.Field("subject", Printable(header.subject));
    inspection.Field("date", FormatCalendarTime(header.date));
    inspection.Field("message-id", Printable(header.messageId));
    return;
  }
  NewsHeader news;
  std::size_t body = ParseNewsHeader(Clock(), bytes, news);
  // A first newsgroup is the sign of an article. Without one the parsed header is discarded and
  // the file is reported as neither mail nor news.
  if (!news.newsgroups[0].empty()) {
    inspection.kind = "UUCP data file, a news article";
    std::string groups;
    for (const std::string& group : news.newsgroups)
      if (!group.empty()) groups += (groups.empty() ? "" : ",") + Printable(group);
    inspection.Field("newsgroups", groups);
    inspection.Field("message-id", Printable(news.messageId));
    inspection.Field("from", Printable(news.from));
    inspection.Field("subject", Printable(news.subject));
    inspection.Field("path", Printable(news.path));
    inspection.Field("body", Format("at offset %zu", body));
    return;
  }
  // Only the kind changes for NewsOut; the line below is shown for it as well.
  if (place.name == "NewsOut") inspection.kind = "news batch being collected";
  inspection.Show("neither a mail (a \"From \" line first) nor an article (a Newsgroups: line)");
}

// The batch is read by the gateway's own batch reader, from memory.
void InspectNewsBatch(std::string_view bytes, Inspection& inspection) {
  inspection.kind = "rnews batch";
  inspection.unit = "article";
  // The stream reads the caller's bytes in place, so they must outlive it. The mode "rb" never
  // writes, which is why casting the const away is acceptable.
  FileHandle file(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  if (!file) {
    inspection.Problem("cannot be read from memory");
    return;
  }
  NewsFileKind kind = ReadNewsFileKind(file.get());
  // The entries of a compressed batch cannot be walked without unpacking it, so only its header
  // line and size are shown, and the unit is cleared because no articles are counted.
  if (kind == NewsFileKind::kCompress || kind == NewsFileKind::kGzip) {
    inspection.kind = "compressed rnews batch";
    inspection.unit.clear();
    std::size_t lineEnd = bytes.find('\n');
    inspection.Field("header", Printable(bytes.substr(0, lineEnd)));
    // The smaller value is subtracted so that the unsigned size cannot wrap: 100 bytes give 88,
    // and 5 bytes give 0.
    inspection.Field("data",
                     Format("%zu bytes, %s", bytes.size() - std::min(bytes.size(), std::size_t{12}),
                            kind == NewsFileKind::kCompress ? "compress (.Z)" : "gzip (.gz)"));
    return;
  }
  // The walk calls the function below for the articles it reads, so they are shown in batch order
  // while the batch is still being read. How the walk ended is judged afterwards.
  BatchWalk walk = WalkNewsBatch(
      file.get(), inspection.path,
      [&](ArticleBuffer& article) {
        NewsHeader header;
        (void)ParseNewsHeader(Clock(), article.Article(), header);
        inspection.Show(Format("%zu bytes, %s, %s", article.length,
                               Printable(header.messageId).c_str(),
                               Printable(header.newsgroups[0]).c_str()));
      },
      static_cast<std::int64_t>(bytes.size()));
  inspection.count = static_cast<std::size_t>(walk.entries);
  // The order of the tests matters: first a batch with no entry at all, then a walk that stopped
  // on a fault, then one that ended normally but short of the last byte. At most one of the three
  // is reported.
  if (!walk.anyEntry)
    inspection.Problem(
        "no \"#! rnews\" entry header at the start: the gateway keeps the file and sets its job "
        "aside");
  else if (walk.end != BatchEnd::kEnd)
    inspection.ProblemAt(static_cast<std::size_t>(walk.endOffset),
                         walk.endText + ": the rest is not routed");
  else if (static_cast<std::size_t>(walk.endOffset) < bytes.size())
    inspection.ProblemAt(
        static_cast<std::size_t>(walk.endOffset),
        "no entry header where the next entry would begin: the rest is not routed");
}

}  // namespace kelpie
