/*
 * Checks how the file named in a message's subject is found, encoded, appended to a mail and
 * removed. FindAttachedFile turns the subject into a path and says whether the file may be
 * deleted; AppendFileAttach runs the configured encoder into FileAtt.UUE in Tempdir and adds an
 * announcement and the encoded lines to the mail. RemoveAttachedFile does the deletion when the
 * caller asked to postpone it. An AttachSite holds real files in a temporary directory, and since
 * a successful append may delete one of them, the append tests start with a new site, the failure
 * table with one per case. The programs are really run, so the tests need a shell and uudecode.
 */
#include "fidonet_input/file_attach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "platform/file.h"
#include "platform/spawn.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// The encoder is called with two arguments, the file to read and the file to write.
const std::string kEncoder = std::string(KELPIE_SOURCE_DIR) + "/examples/site/bin/encode";

// dir is declared before gateway because the constructor builds the gateway's settings from it;
// members are destroyed in reverse order, so the directory also outlasts the gateway.
struct AttachSite {
  TempDir dir;
  Gateway gateway;
  AttachSite() {
    test::QuietGateway(gateway);
    gateway.settings.Attachdir = dir / "attach";
    gateway.settings.Tempdir = dir / "temp";
    gateway.settings.Encoder = kEncoder;
    test::WriteFile(dir / "attach/report.txt", "the report\n");
    test::WriteFile(dir / "local/file.txt", "a local file\n");
    // The file has no content to check; it is there so that the temp directory exists when an
    // encoder writes its output.
    test::WriteFile(dir / "temp/.keep", "");
  }
  bool Logged(const std::string& text) const {
    const auto& lines = gateway.log.lines;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l == text; });
  }
};

TEST(FindAttachedFile, OnlyLocalMessagesNameFullPaths) {
  // One site serves all cases, because looking a file up does not remove it.
  AttachSite site;
  const std::string attach = site.gateway.settings.Attachdir;
  const std::string local = site.dir / "local/file.txt";
  struct Case {
    const char* name;
    std::string subject;
    bool allowLocalPath;
    int result;
    std::string path;
    bool remove;
  };
  // A full path is used only for a local message, when the file exists and the path has no parent
  // directory in it. Otherwise the subject is cut after its last slash or backslash and the rest
  // looked up in Attachdir: "C:\FILES\report.txt" becomes report.txt there. Names that are empty
  // or ".." lead to directories and give 0. The path is filled in even when the result is 0, and
  // remove is false only for the file at its local path.
  const std::vector<Case> cases = {
      {"bare name in Attachdir", "report.txt", false, 1, attach + "/report.txt", true},
      {"backslash path of the sender's system", "C:\\FILES\\report.txt", true, 1,
       attach + "/report.txt", true},
      {"slash path cut to its name", "/var/spool/report.txt", false, 1, attach + "/report.txt",
       true},
      {"local message names a full path", local, true, 1, local, false},
      {"remote message naming a full path", local, false, 0, attach + "/file.txt", true},
      {"local full path missing: its name in Attachdir", site.dir / "gone/report.txt", true, 1,
       attach + "/report.txt", true},
      {"parent directory in a local path", attach + "/../local/file.txt", true, 0,
       attach + "/file.txt", true},
      {"parent directory alone", "..", false, 0, attach + "/..", true},
      {"remote path climbing out", "..\\..\\report.txt", false, 1, attach + "/report.txt", true},
      {"empty name", "FILES\\", false, 0, attach + "/", true},
      {"a blank would split the encoder's arguments", "report.txt x", false, 0,
       attach + "/report.txt x", true},
      {"a control byte", "report.txt\n", false, 0, attach + "/report.txt\n", true},
  };
  for (const Case& c : cases) {
    AttachLocation location;
    EXPECT_EQ(FindAttachedFile(site.gateway, c.subject, c.allowLocalPath, location), c.result)
        << c.name;
    EXPECT_EQ(location.path, c.path) << c.name;
    EXPECT_EQ(location.remove, c.remove) << c.name;
  }

  // Without an attach directory nothing received is looked up, not even
  // in the working directory or the root.
  site.gateway.settings.Attachdir.clear();
  AttachLocation location;
  EXPECT_FALSE(FindAttachedFile(site.gateway, "report.txt", false, location));
}

// Appends to a mail that already holds "body\n"; returns the mail.
std::string AppendTo(AttachSite& site, const std::string& subject, bool allowLocalPath,
                     AttachResult expected, std::string* removeLater = nullptr) {
  std::string mail = "body\n";
  // With a null removeLater a received file is deleted at once; otherwise its path is handed back
  // and the file stays.
  EXPECT_EQ(AppendFileAttach(site.gateway, mail, subject, allowLocalPath, removeLater), expected);
  return mail;
}

TEST(AppendFileAttach, EncodesAndRemovesAReceivedFile) {
  AttachSite site;
  const std::string path = site.gateway.settings.Attachdir + "/report.txt";
  // What the encoder makes of the file, run on its own.
  ASSERT_EQ(RunProgram(kEncoder + " " + path + " " + (site.dir / "expected.uue")), 0);
  // The encoder ran on the same path that AppendFileAttach will use, because the two outputs are
  // compared byte for byte.
  std::string encoded = test::ReadFile(site.dir / "expected.uue");
  ASSERT_NE(encoded.find("begin "), std::string::npos);

  std::string mail = AppendTo(site, "report.txt", false, AttachResult::kAppended);
  std::string announcement = " -- File " + path + " Attached to mail follows.\n\n";
  EXPECT_EQ(mail, "body\n" + announcement + encoded);
  // The logged size covers the announcement as well as the encoded text, but not the "body\n" that
  // was already in the mail.
  EXPECT_TRUE(site.Logged("fido: appended " + path + " (" +
                          std::to_string(announcement.size() + encoded.size()) + " bytes)"));
  EXPECT_TRUE(site.Logged("fido: removed " + path));
  EXPECT_FALSE(test::Exists(path));
  EXPECT_FALSE(test::Exists(site.dir / "temp/FileAtt.UUE"));

  // The real decoder gives the file back from the mail.
  test::WriteFile(site.dir / "decoded/mail.rfc", mail);
  // uudecode skips the text before the "begin" line, so the mail can be passed as it is; -o
  // overrides the file name given in that line.
  ASSERT_EQ(RunProgram("uudecode -o " + (site.dir / "decoded/report.txt") + " " +
                       (site.dir / "decoded/mail.rfc")),
            0);
  EXPECT_EQ(test::ReadFile(site.dir / "decoded/report.txt"), "the report\n");
}

TEST(AppendFileAttach, LocalFileStaysAndRemovalCanWait) {
  AttachSite site;
  const std::string local = site.dir / "local/file.txt";
  std::string mail = AppendTo(site, local, true, AttachResult::kAppended);
  EXPECT_NE(mail.find(" -- File " + local + " Attached to mail follows.\n\nbegin "),
            std::string::npos);
  EXPECT_TRUE(test::Exists(local));
  for (const std::string& line : site.gateway.log.lines)
    EXPECT_EQ(line.rfind("fido: removed", 0), std::string::npos);

  std::string removeLater;
  AppendTo(site, "report.txt", false, AttachResult::kAppended, &removeLater);
  EXPECT_EQ(removeLater, site.gateway.settings.Attachdir + "/report.txt");
  EXPECT_TRUE(test::Exists(removeLater));
  RemoveAttachedFile(site.gateway, removeLater);
  EXPECT_FALSE(test::Exists(removeLater));
  EXPECT_TRUE(site.Logged("fido: removed " + removeLater));
}

TEST(AppendFileAttach, EncodedLinesAreCutAtLineEndsAndIn510ByteReads) {
  AttachSite site;
  const std::string encoder = site.dir / "bin/enc";
  // The script writes "one" ended by CR LF, "two" followed by CR and more text, and a line of 600
  // 'x' bytes. The doubled backslashes leave the escapes to the shell's printf and tr.
  test::WriteFile(encoder,
                  "#!/bin/sh\n"
                  "{ printf 'one\\r\\ntwo\\rgone\\n'; head -c 600 /dev/zero | tr '\\0' x; printf "
                  "'\\n'; } >\"$2\"\n");
  // The script has to be executable before the gateway can run it as its encoder.
  std::filesystem::permissions(encoder, std::filesystem::perms::owner_all);
  site.gateway.settings.Encoder = encoder;
  const std::string path = site.gateway.settings.Attachdir + "/report.txt";
  // A line is cut at its first CR, so "gone" disappears. The 600 bytes come in as 510 and 90, and
  // each piece gets its own LF.
  const std::string added = " -- File " + path + " Attached to mail follows.\n\none\ntwo\n" +
                            std::string(510, 'x') + "\n" + std::string(90, 'x') + "\n";
  EXPECT_EQ(AppendTo(site, "report.txt", false, AttachResult::kAppended), "body\n" + added);
  EXPECT_TRUE(
      site.Logged("fido: appended " + path + " (" + std::to_string(added.size()) + " bytes)"));
}

TEST(AppendFileAttach, FailuresAppendNothingAndKeepTheFile) {
  const std::string stale = "stale output\n";
  struct Case {
    const char* name;
    std::string encoder;
    std::string subject;
    std::string logLine;  // with {A} for Attachdir and {T} for Tempdir
    // A failing encoder or missing output is temporary, and the table leaves those cases at this
    // default; only a missing attachment is kNotFound.
    AttachResult result = AttachResult::kTemporaryFailure;
  };
  // The standard programs false and true serve as encoders: one fails, the other succeeds without
  // writing anything. In the second case the stale file exists before the run, so fail(open) shows
  // that it was deleted first. An empty Encoder leaves its place in the command blank, hence the
  // two blanks in that log line.
  const std::vector<Case> cases = {
      {"file not found", kEncoder, "missing.txt", "fido: fail(open) fileattach {A}/missing.txt",
       AttachResult::kNotFound},
      {"encoder fails", "false", "report.txt",
       "fido: fail(spawn) false {A}/report.txt {T}/FileAtt.UUE"},
      {"encoder missing", "no-such-encoder-program", "report.txt",
       "fido: fail(spawn) no-such-encoder-program {A}/report.txt {T}/FileAtt.UUE"},
      {"no encoder configured", "", "report.txt",
       "fido: fail(spawn)  {A}/report.txt {T}/FileAtt.UUE"},
      {"encoder writes no output", "true", "report.txt", "fido: fail(open) {T}/FileAtt.UUE"},
  };
  for (const Case& c : cases) {
    AttachSite site;
    site.gateway.settings.Encoder = c.encoder;
    // An output file left by an earlier failure must not be appended.
    test::WriteFile(site.dir / "temp/FileAtt.UUE", stale);
    EXPECT_EQ(AppendTo(site, c.subject, false, c.result), "body\n") << c.name;
    std::string expected = c.logLine;
    // The placeholders are three characters long and occur at most once in a log line, so one
    // replacement of each is enough.
    if (std::size_t a = expected.find("{A}"); a != std::string::npos)
      expected.replace(a, 3, site.gateway.settings.Attachdir);
    if (std::size_t t = expected.find("{T}"); t != std::string::npos)
      expected.replace(t, 3, site.gateway.settings.Tempdir);
    EXPECT_TRUE(site.Logged(expected)) << c.name << ": " << expected;
    EXPECT_TRUE(test::Exists(site.gateway.settings.Attachdir + "/report.txt")) << c.name;
  }
}

}  // namespace
}  // namespace kelpie
