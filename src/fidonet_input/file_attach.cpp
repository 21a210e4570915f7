#include "fidonet_input/file_attach.h"

#include "core/gateway.h"
#include "core/line_reader.h"
#include "core/log_text.h"
#include "core/text.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/spawn.h"

namespace kelpie {
namespace {

bool IsRegularFile(const std::string& path) { return FileSize(path).has_value(); }

// A path can be handed to the encoder only when it names no parent
// directory and stays one argument: the command tail is split at blanks.
bool IsUsableAttachPath(std::string_view path) {
  if (path.empty() || HasControlBytes(path) || path.find(' ') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool FindAttachedFile(const Gateway& gateway, const std::string& subject, bool allowLocalPath,
                      AttachLocation& location) {
  location = AttachLocation{};
  if (allowLocalPath && IsUsableAttachPath(subject) && IsRegularFile(subject)) {
    location.path = subject;
    return true;
  }
  // A file received through FidoNet: only its last path component counts,
  // and only Attachdir is searched.
  std::size_t separator = subject.find_last_of("/\\");
  std::string name = separator == std::string::npos ? subject : subject.substr(separator + 1);
  const std::string& attachDir = gateway.settings.Attachdir;
  location.path = attachDir + "/" + name;
  location.remove = true;
  if (attachDir.empty() || name == "." || !IsUsableAttachPath(name)) return false;
  return IsRegularFile(location.path);
}

AttachResult AppendFileAttach(Gateway& gateway, std::string& mail, const std::string& subject,
                              bool allowLocalPath, std::string* removeLater) {
  AttachLocation location;
  if (!FindAttachedFile(gateway, subject, allowLocalPath, location)) {
    gateway.log(0, "fido: fail(open) fileattach %s", LogText(location.path).c_str());
    return AttachResult::kNotFound;
  }
  const std::string& encoder = gateway.settings.Encoder;
  std::string output = gateway.settings.Tempdir + "/FileAtt.UUE";
  std::string tail = location.path + " " + output;
  // A stale output file must not pass for this file's encoding.
  (void)RemoveFile(output);
  // Without an encoder the tail's first word would be started as a program.
  if (encoder.empty() || RunProgram(encoder + " " + tail) != 0) {
    gateway.log(0, "fido: fail(spawn) %s %s", encoder.c_str(), tail.c_str());
    (void)RemoveFile(output);
    return AttachResult::kTemporaryFailure;
  }
  FileHandle encoded = OpenFile(output, "r");
  if (!encoded) {
    gateway.log(0, "fido: fail(open) %s", output.c_str());
    return AttachResult::kTemporaryFailure;
  }
  const std::size_t before = mail.size();
  mail.append(" -- File ").append(CutAtNul(location.path)).append(" Attached to mail follows.\n\n");
  LineReader lines(encoded.get());
  std::string chunk;
  while (lines.ReadPiece(piece_rules::kMailCopyLine, chunk)) {
    CutAtLineEnd(chunk);
    mail.append(chunk).push_back('\n');
  }
  if (std::ferror(encoded.get())) {
    gateway.log(0, "fido: fail(read) %s", output.c_str());
    mail.resize(before);
    encoded.reset();
    (void)RemoveFile(output);
    return AttachResult::kTemporaryFailure;
  }
  gateway.log(0, "fido: appended %s (%d bytes)", location.path.c_str(),
              static_cast<int>(mail.size() - before));
  encoded.reset();
  (void)RemoveFile(output);
  if (location.remove) {
    if (removeLater != nullptr)
      *removeLater = location.path;
    else
      RemoveAttachedFile(gateway, location.path);
  }
  return AttachResult::kAppended;
}

void RemoveAttachedFile(Gateway& gateway, const std::string& path) {
  gateway.log(0, "fido: removed %s", path.c_str());
  // Inside a unit of work it goes at the commit that holds the mail.
  (void)gateway.deferredSync.RemoveAfterCommit(path);
}

}  // namespace kelpie
