/*
 * Splits a path pattern into directory and file part, lists the matches and hands each in turn to
 * UnpackNewsFile. A file that fails does not stop the loop; its exit code is held while the rest
 * are tried.
 */
#include "uucp_input/bag_files.h"

#include "core/gateway.h"
#include "news/news_unpack.h"
#include "platform/atomic_file.h"
#include "platform/dir_list.h"

namespace kelpie {

ExitStatus ProcessBagFiles(Gateway& gateway, const std::string& pattern) {
  std::size_t separator = pattern.find_last_of("/\\");
  std::string directory =
      separator == std::string::npos ? std::string() : pattern.substr(0, separator);
  std::string filePattern =
      separator == std::string::npos ? pattern : pattern.substr(separator + 1);
  // A pattern "/x" lists the root directory.
  std::string listed = separator == 0 ? std::string("/") : directory;

  ExitStatus failure = 0;
  for (const DirEntry& entry : ListDirectory(listed, filePattern)) {
    if (entry.name.front() == '.' || IsTemporaryName(entry.name)) continue;
    // Built from directory, not listed: for "/x" directory is empty, so the path comes out as
    // "/x", not "//x".
    std::string path = separator == std::string::npos ? entry.name : directory + "/" + entry.name;
    gateway.log(0, "uuxqt: processing BAG file %s", path.c_str());
    NewsUnpackResult unpacked = UnpackNewsFile(gateway, path);
    if (unpacked.outcome() != Outcome::kDone) failure = unpacked.exitCode;
  }
  return failure;
}

}  // namespace kelpie
