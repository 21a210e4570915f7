/*
 * Gives the fuzz targets a scratch directory and a small gateway site inside it, both made once
 * per process and shared by the inputs that follow. SiteGateway gets the site from FuzzSite, which
 * also makes the spool the working directory, and loads its configuration into the caller's
 * gateway. After the run ClearSite empties the working directories, so that files from one input
 * do not influence the next. A scratch or site file that cannot be written aborts the process
 * instead of letting a target run on half a site.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>

#include "core/config_reader.h"
#include "core/dates.h"

namespace kelpie::fuzz {

// The first call makes the directory and later calls return the same one. An unset or empty TMPDIR
// means /tmp.
const std::string& ScratchDirectory() {
  static const std::string directory = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kf.XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return directory;
}

// A later call with the same name overwrites the file. Empty input still gives an empty file, and
// fclose is checked because buffered bytes may fail to be written only then.
std::string WriteScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::string path = ScratchDirectory() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size && std::fwrite(data, 1, size, file) != size) std::abort();
  if (std::fclose(file) != 0) std::abort();
  return path;
}

// Returns null for empty input, so callers must expect it. The stream reads straight from the
// caller's buffer, which must outlive it; the const_cast holds because the mode is read-only.
std::FILE* OpenMemoryStream(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

namespace {

// Parents stand before their children, since mkdir makes one level at a time.
constexpr const char* kSiteDirectories[] = {"spool", "spool/uunet", "spool/bighub", "temp",
                                            "home",  "fido",        "fido/inmail",  "fido/innews"};

// Has no Spooldir line: FuzzSite puts one in front once the scratch path is known.
constexpr const char* kSiteConfiguration =
    "Nodename kelpie\n"
    "Domain fido.example.org\n"
    "Organization Kelpie FidoNet Gateway\n"
    "FakeNode 2:240/99\n"
    "ToNode 2:240/1\n"
    "ScanName uucp\n"
    "Origin Kelpie UUCP Gateway (2:240/99)\n"
    "Tempdir ../temp\n"
    "HomeDir ../home\n"
    "InMail ../fido/inmail\n"
    "InNews ../fido/innews\n"
    "UseHPFS on\n"
    "UseRfcDupeCheck on\n"
    "Split 2000\n"
    "Linebreak 79\n"
    "LimitedSize 8192\n"
    "SetAttr Private\n"
    "MailHost uunet\n"
    "NewsHost uunet\n"
    "System uunet\n"
    "System bighub\n"
    "NewsBatch uunet - - Batch rnews \"\"\n"
    "NewsBatch bighub - - Single rnews \"\"\n"
    "UserFlags +A\n"
    "NodeFlags +A\n"
    "FidoUser joe Joe_Smith 2:240/5\n"
    "FidoUser mary \"Mary Jones\" 8\n"
    "FidoUser ann Ann_Lee +L 2:240/5.2\n"
    "FidoNode bbs 2:240/7\n"
    "FidoAccess 2:240/13.* +T\n"
    "FidoAccess 2:240/*.* +A\n"
    "AutoSubscribe + kelpie.\n";

void WriteText(const std::string& path, const char* text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fputs(text, file) < 0 || std::fclose(file) != 0) std::abort();
}

// Removes everything in the directory but the names in `keep`.
void EmptyDirectory(const std::string& path, std::initializer_list<std::string_view> keep = {}) {
  DIR* directory = opendir(path.c_str());
  // A directory that cannot be opened is passed over, so one that a run removed does no harm here.
  if (!directory) return;
  while (dirent* entry = readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || std::find(keep.begin(), keep.end(), name) != keep.end())
      continue;
    std::string full = path + "/" + std::string(name);
    struct stat info;
    // lstat does not follow symbolic links: a link to a directory is unlinked itself, and the
    // removal never descends into its target.
    if (lstat(full.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // The names to keep are not handed down; they count only at the top level.
      EmptyDirectory(full);
      rmdir(full.c_str());
    } else {
      unlink(full.c_str());
    }
  }
  closedir(directory);
}

}  // namespace

const Site& FuzzSite() {
  static const Site site = [] {
    Site made;
    made.root = ScratchDirectory() + "/site";
    if (mkdir(made.root.c_str(), 0755) != 0) std::abort();
    for (const char* directory : kSiteDirectories)
      if (mkdir((made.root + "/" + directory).c_str(), 0755) != 0) std::abort();
    // An absolute Spooldir: the spool paths the gateway builds then hold
    // from any working directory.
    std::string configuration = "Spooldir " + made.root + "/spool\n" + kSiteConfiguration;
    WriteText(made.root + "/kelpie.cfg", configuration.c_str());
    WriteText(made.root + "/uunet.exp", "comp.\nalt.\n");
    WriteText(made.root + "/bighub.exp", "!alt.secret\nalt.\n");
    WriteText(made.root + "/home/newsrc.cfg", "alt.test 1 ALT.TEST\nkelpie.general 2 KELPIE\n");
    made.spool = made.root + "/spool";
    FixTimeZone();
    SilenceStandardOutput();
    return made;
  }();
  // Runs on every call, not just the first, so a working directory changed during one input does
  // not carry over to the next.
  if (chdir(site.spool.c_str()) != 0) std::abort();
  return site;
}

void SiteGateway(Gateway& gateway) {
  const Site& site = FuzzSite();
  QuietGateway(gateway);
  if (!ReadConfiguration(gateway, site.root + "/kelpie.cfg")) std::abort();
}

// The files directly under the site root, kelpie.cfg and the .exp files, are left alone.
void ClearSite() {
  const Site& site = FuzzSite();
  for (const char* directory :
       {"spool/uunet", "spool/bighub", "temp", "home", "fido/inmail", "fido/innews"})
    EmptyDirectory(site.root + "/" + directory);
  // The spool root keeps its neighbours' directories; anything else a run
  // made there goes.
  EmptyDirectory(site.spool, {"uunet", "bighub"});
  // Emptying home has deleted this file, so it is written last, with the same text as in FuzzSite.
  WriteText(site.root + "/home/newsrc.cfg", "alt.test 1 ALT.TEST\nkelpie.general 2 KELPIE\n");
}

void SilenceStandardOutput() {
  static const bool done = std::freopen("/dev/null", "w", stdout) != nullptr;
  (void)done;
}

// TZ has to be set before SetTimeZoneFromTz is called; the static makes both happen once per
// process.
void FixTimeZone() {
  static const bool done = [] {
    setenv("TZ", "UTC0", 1);
    return SetTimeZoneFromTz();
  }();
  (void)done;
}

}  // namespace kelpie::fuzz
