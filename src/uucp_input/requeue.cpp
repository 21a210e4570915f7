/*
 * Puts one set-aside file back into circulation by renaming it within its own directory, after its
 * content has passed the check for its kind. The file name alone decides the kind: a packet needs
 * only a decodable header, while a job goes through DecideJob under the name it would get and must
 * come back as kRun. Both paths end in Rename, and a refusal travels back as reason text in the
 * result.
 */
#include "uucp_input/requeue.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/fido_formats.h"
#include "core/gateway.h"
#include "core/log_text.h"
#include "core/spool_names.h"
#include "core/text.h"
#include "platform/durable_io.h"
#include "platform/fs.h"
#include "platform/regular_file.h"
#include "uucp_input/job_execution.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

bool SameDirectory(const fs::path& a, const fs::path& b) {
  std::error_code error;
  // Compares the directories themselves, not their spelling, so a relative path or a symbolic link
  // still matches. A path that does not exist gives false instead of an exception.
  return fs::equivalent(a, b, error);
}

RequeueResult Refuse(std::string reason) {
  RequeueResult result;
  result.reason = std::move(reason);
  return result;
}

// The packet name a set-aside packet goes back to: "name.bad" or
// "name.badN" gives "name.PKT".
std::string PacketTarget(const std::string& path) {
  // The last marker counts and everything from it on is dropped: "a.bad.bad2" gives "a.bad.PKT".
  // The caller has already found one of the two spellings in the name.
  std::size_t dot = path.rfind(".bad");
  if (dot == std::string::npos) dot = path.rfind(".BAD");
  return path.substr(0, dot) + ".PKT";
}

RequeueResult Rename(Gateway& gateway, const std::string& path, const std::string& target) {
  if (FileExists(target)) return Refuse(target + " exists already: nothing renamed");
  if (!MoveFile(path, target, CommitMode::kNewName) || !SyncDirectoryOf(target))
    return Refuse(Format("cannot rename it to %s: %s", target.c_str(), std::strerror(errno)));
  gateway.log(0, "kelpie: requeued %s as %s", LogText(path).c_str(), LogText(target).c_str());
  RequeueResult result;
  result.done = true;
  result.target = target;
  return result;
}

}  // namespace

RequeueResult RequeueFile(Gateway& gateway, const std::string& path) {
  WholeFile content = ReadWholeFile(path, {.limit = 16 * 1024 * 1024, .kinds = FileKinds::kAny});
  if (!content.read())
    return Refuse(content.status == RegularFileStatus::kTooLarge ? "too large for a job or a packet"
                                                                 : std::strerror(content.error));
  fs::path file(path);
  std::string name = file.filename().string();

  if (name.find(".bad") != std::string::npos || name.find(".BAD") != std::string::npos) {
    if (!DecodePacketHeader(content.bytes))
      return Refuse("no FidoNet packet header: it stays set aside");
    return Rename(gateway, path, PacketTarget(path));
  }

  bool longNames = gateway.settings.UseHPFS != 0;
  bool longAside = name.rfind("BX.", 0) == 0;
  bool shortAside = EndsWithNoCase(name, ".B");
  if (!longAside && !shortAside) return Refuse("not a set-aside job (BX.*, *.B) or packet (*.bad)");
  // The prefix decides when a name fits both forms, so "BX.a.B" counts as a long name.
  if (longAside != longNames)
    return Refuse(std::string("a set-aside job of ") + (longAside ? "long" : "short") +
                  " names, but the site uses " + (longNames ? "long" : "short") +
                  " names (UseHPFS): job execution would not take it");
  // A job lies in its neighbour's directory below the spool root.
  std::string system = file.parent_path().filename().string();
  // A bare file name has no parent part and is refused here, even when the working directory is
  // the neighbour's own.
  if (system.empty() || !SameDirectory(file.parent_path(), SpoolDirectory(gateway, system)))
    return Refuse("not in a neighbour's directory of the spool " + gateway.settings.Spooldir);
  // "BX.a01" loses its first letter and becomes "X.a01"; "1a2b3c4d.B" loses two characters and
  // becomes "1a2b3c4d.XQT".
  std::string target =
      (file.parent_path() / (longAside ? name.substr(1) : name.substr(0, name.size() - 2) + ".XQT"))
          .string();

  // The job as job execution would see it under its own name.
  bool remembered = gateway.log.remember, toStandardError = gateway.log.toStandardError;
  // The decision's log lines are collected for the refusal text and kept off standard error. Both
  // switches must be restored before any return below.
  gateway.log.remember = true;
  gateway.log.toStandardError = false;
  std::size_t before = gateway.log.lines.size();
  // The bytes already read are handed over, since the file still lies under its set-aside name.
  JobPlan plan = DecideJob(gateway, target, system, content.bytes, nullptr);
  std::vector<std::string> said(gateway.log.lines.begin() + static_cast<long>(before),
                                gateway.log.lines.end());
  gateway.log.remember = remembered;
  gateway.log.toStandardError = toStandardError;
  if (plan.action != JobAction::kRun) {
    std::string why = plan.action == JobAction::kSetAside
                          ? "job execution would set it aside again"
                          : "job execution would refuse it and remove it";
    if (plan.job.missing) why += " (a file it names is missing)";
    if (plan.job.unsafe) why += " (it names an unsafe file)";
    for (const std::string& line : said) why += "; " + line;
    return Refuse(why);
  }
  return Rename(gateway, path, target);
}

}  // namespace kelpie
