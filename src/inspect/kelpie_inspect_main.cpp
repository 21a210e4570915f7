// kelpie-inspect FILE...: the readable form of each file, or with --brief
// one line per file; a directory stands for the files in it. Exit code 0 when no file has a
// problem, 1 otherwise, 2 for an invalid option or no file.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "inspect/inspector.h"
#include "inspect/site_status.h"
#include "platform/dir_list.h"
#include "platform/fs.h"

namespace {

constexpr int kProblemsFound = 1;
constexpr int kUsageError = 2;

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The files below `directory`: its own files first, then each directory's,
// each in name order.
void WalkDirectory(const std::string& directory, std::vector<std::string>& files) {
  std::string prefix = directory.back() == '/' ? directory : directory + "/";
  for (const std::string& name : kelpie::ListFileNames(directory))
    if (name.front() != '.') files.push_back(prefix + name);
  std::error_code error;
  std::vector<std::string> below;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    std::string name = entry.path().filename().string();
    if (name.front() != '.' && entry.is_directory(error) && !entry.is_symlink(error))
      below.push_back(prefix + name);
  }
  std::sort(below.begin(), below.end());
  for (const std::string& sub : below) WalkDirectory(sub, files);
}

}  // namespace

int main(int argc, char** argv) {
  using kelpie::IsDirectory;
  bool brief = false;
  bool status = false;
  bool optionsEnded = false;
  std::vector<std::string> names, files;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--") {
        optionsEnded = true;
      } else if (argument == "--brief") {
        brief = true;
      } else if (argument == "--status") {
        status = true;
      } else if (argument == "-h" || argument == "--help") {
        Print(kelpie::InspectUsageText());
        return 0;
      } else if (argument == "--version") {
        Print(kelpie::VersionText());
        return 0;
      } else {
        std::fprintf(stderr,
                     "kelpie-inspect: invalid option %s\nkelpie-inspect -h lists the options\n",
                     argument.c_str());
        return kUsageError;
      }
      continue;
    }
    names.push_back(argument);
  }
  if (status) {
    // --status [SITE]: the site directory (default the working directory).
    const std::vector<std::string>& sites = names;
    if (sites.size() > 1) {
      std::fputs("kelpie-inspect: --status takes one site\nkelpie-inspect -h lists the options\n",
                 stderr);
      return kUsageError;
    }
    kelpie::SiteStatus site =
        kelpie::SiteStatusOf(sites.empty() ? "." : sites.front(), std::time(nullptr));
    Print(site.text);
    return site.attention ? kProblemsFound : 0;
  }
  for (const std::string& name : names) {
    if (!IsDirectory(name)) {
      files.push_back(name);
      continue;
    }
    // A directory stands for every file below it, in name order (hidden
    // ones and hidden directories left out).
    WalkDirectory(name, files);
  }
  if (files.empty()) {
    std::fputs("kelpie-inspect: no file named\nkelpie-inspect -h lists the options\n", stderr);
    return kUsageError;
  }
  int result = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    kelpie::Inspection inspection = kelpie::InspectFile(files[i]);
    if (!inspection.problems.empty()) result = kProblemsFound;
    if (brief) {
      Print(kelpie::FormatBriefInspection(inspection));
    } else {
      if (i > 0) Print("\n");
      Print(kelpie::FormatInspection(inspection));
    }
  }
  return result;
}
