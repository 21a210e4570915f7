// Files attached to netmail: encoded as text by the Encoder program and
// appended to the RFC mail made from the message.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// Where the attached file named by a subject is read from.
struct AttachLocation {
  std::string path;
  /// On when the file was found in Attachdir (a file received through
  /// FidoNet): it is removed once appended.
  bool remove = false;
};

/// Finds the attached file that `subject` names. A full path is honoured
/// only when `allowLocalPath` is on (a message made on the local system in
/// NetmailDir) and the file exists; every other subject is cut to its last
/// path component ("/" or "\") and looked up in Attachdir. A name holding
/// "..", a blank or a control byte, and an empty Attachdir, are never
/// used. True with `location` set when a file was found; false (and
/// `location.path` the path that was tried, for the log) otherwise.
[[nodiscard]] bool FindAttachedFile(const Gateway& gateway, const std::string& subject,
                                    bool allowLocalPath, AttachLocation& location);

/// How appending an attached file ended.
enum class AttachResult {
  kAppended,
  kNotFound,          // no such file: the mail goes without it
  kTemporaryFailure,  // the encoder could not be started or failed, or its
                      // output could not be read (Tempdir full): the
                      // message must wait for a later run, file kept
};

/// Appends the file named by `subject` to the mail being written (`mail`,
/// at its end): the Encoder program is started with the file's path and
/// Tempdir/FileAtt.UUE, and its output follows an announcement line. A file
/// found in Attachdir is removed afterwards, unless `removeLater` is given:
/// its path is then stored there and removing it is the caller's business
/// (once the mail holding it is delivered). Whenever the file is not
/// appended, nothing is appended, the file stays, and a line is logged.
[[nodiscard]] AttachResult AppendFileAttach(Gateway& gateway, std::string& mail,
                                            const std::string& subject, bool allowLocalPath,
                                            std::string* removeLater = nullptr);

/// Removes an attached file that was appended to a delivered mail, with its
/// log line.
void RemoveAttachedFile(Gateway& gateway, const std::string& path);

}  // namespace kelpie
