// What a peer's bundle can do, through the real kelpie binary, the example
// site's unpacker and the real unzip: its members are unpacked into a
// private directory of their own, only plain regular packets are taken
// from it, an unpacker's warning is no failure, a bundle that always fails
// is set aside, and the work a stopped run left is finished by the next
// -f run, bundle list or not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/fido_formats.h"
#include "platform/spawn.h"
#include "support/netmail_test_support.h"
#include "support/packet_building.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

const std::string kUnarc = std::string(KELPIE_SOURCE_DIR) + "/examples/site/bin/unarc";

void WriteSite(const TempDir& site, const std::string& extra = "") {
  WriteFile(site / "kelpie.cfg",
            "Nodename kelpie\nDomain fido.example.org\nFakeNode 2:240/99\nToNode 2:240/1\n"
            "Spooldir spool\nTempdir ../temp\nHomeDir ../home\nInMail ../fido/inmail\n"
            "InNews ../fido/innews\nNetmailDir ../fido/netmail\nOutbound ../bundles.lst\n"
            "UnArc ../bin/unarc\nUseHPFS on\nMailHost uunet\nSystem uunet\n"
            "FidoAccess 2:240/*.* +A\n" +
                extra);
  WriteFile(site / "home/newsrc.cfg", "alt.test\t\t\t\t+\t=\n");
  for (const char* dir :
       {"temp", "spool/uunet", "fido/inmail", "fido/innews", "fido/netmail", "in", "bin"})
    fs::create_directories(site / dir);
  fs::copy_file(kUnarc, site / "bin/unarc", fs::copy_options::overwrite_existing);
}

// A packet from 2:240/1 to the gateway holding one netmail to `recipient`
// (it leaves as "C rmail <recipient>").
std::string Packet(const std::string& recipient) {
  return test::InboundPacketHeader() + test::PackedBytes({"To: " + recipient + "\rHi\r"}) +
         std::string(2, '\0');
}

// A member of a zip archive: a file, or a symbolic link to `bytes`.
struct Member {
  std::string name;
  std::string bytes;
  bool link = false;
};

// Writes a zip archive with Python's zipfile, which stores member names as
// given (an absolute name, a link) where zip(1) would mend them.
void MakeZip(const std::string& path, const std::vector<Member>& members) {
  TempDir work;
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + path + "', 'w')\n";
  for (const Member& m : members) {
    script += "i = zipfile.ZipInfo(bytes.fromhex('" + Hex(m.name) + "').decode('latin-1'))\n";
    script += "i.create_system = 3\n";
    script += std::string("i.external_attr = ") + (m.link ? "0o120777" : "0o100644") + " << 16\n";
    script += "z.writestr(i, bytes.fromhex('" + Hex(m.bytes) + "'))\n";
  }
  script += "z.close()\n";
  WriteFile(work / "make.py", script);
  ASSERT_EQ(RunProgram("python3 " + work / "make.py"), 0) << script;
}

// The recipients of the rmail jobs queued for uunet, sorted.
std::vector<std::string> RmailRecipients(const TempDir& site) {
  std::vector<std::string> recipients;
  for (const std::string& name : ListFiles(site / "spool/uunet", "D.kelpie*")) {
    std::string execute = ReadFile(site / ("spool/uunet/" + name));
    std::smatch m;
    if (std::regex_search(execute, m, std::regex("\nC rmail ([^\n]*)\n")))
      recipients.push_back(m[1].str());
  }
  std::sort(recipients.begin(), recipients.end());
  return recipients;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Every member a bundle may hold to reach beyond its packets: links out of
// the site, to the gateway's own queued netmail and to a system file,
// members named like the next bundle and like a set-aside file, junk and a
// packet over MaxPacketSize. Only the plain packets are gated, nothing
// else is read, replaced or left.
TEST(HostileArchives, MembersStayInTheirOwnDirectory) {
  TempDir site, outside;
  WriteSite(site, "MaxPacketSize 4096\n");
  WriteFile(outside / "out.pkt", Packet("outside@example.net"));
  const std::string own = Packet("own@example.net");
  WriteFile(site / "fido/inmail/00000001.PKT", own);
  WriteFile(site / "spool/evidence.bad", "evidence");
  std::string big = Packet("big@example.net");
  big += std::string(5000 - big.size(), '\0');
  MakeZip(site / "spool/aaa.mo0", {{"good.PKT", Packet("good@example.net")},
                                   {"out.PKT", outside / "out.pkt", true},
                                   {"own.PKT", "../fido/inmail/00000001.PKT", true},
                                   {"loop.PKT", "../fido/innews", true},
                                   {"pw.PKT", "/etc/passwd", true},
                                   {"bbb.mo0", "junk"},
                                   {"evidence.bad", "replaced"},
                                   {"zeros.dat", std::string(10000, '\0')},
                                   {"big.PKT", big},
                                   {"-x.PKT", Packet("dash@example.net")}});
  MakeZip(site / "spool/bbb.mo0", {{"next.pkt", Packet("next@example.net")}});
  WriteFile(site / "bundles.lst", "#aaa.mo0\n#bbb.mo0\n");

  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(RmailRecipients(site),
            (std::vector<std::string>{"good@example.net", "next@example.net"}))
      << run.err;
  EXPECT_EQ(ReadFile(site / "fido/inmail/00000001.PKT"), own);
  EXPECT_EQ(ReadFile(site / "spool/evidence.bad"), "evidence");
  EXPECT_EQ(ListFiles(site / "spool", "*"), std::vector<std::string>{"evidence.bad"}) << run.err;
  for (const auto& entry : fs::recursive_directory_iterator(site.path()))
    EXPECT_FALSE(IsLink(entry.path().string())) << entry.path();
  EXPECT_TRUE(fs::is_empty(site / "temp/unarc"));
  EXPECT_FALSE(Exists(site / "bundles.lst"));
  for (const char* line : {"kelpie: removed out.PKT of archive aaa.mo0: a symbolic link",
                           "kelpie: removed pw.PKT of archive aaa.mo0: a symbolic link",
                           "kelpie: removed zeros.dat of archive aaa.mo0: no packet",
                           "kelpie: removed -x.PKT of archive aaa.mo0: no packet",
                           "kelpie: removed big.PKT of archive aaa.mo0: a packet of 5000 bytes, "
                           "more than MaxPacketSize"})
    EXPECT_TRUE(Contains(run.err, line)) << line << "\n" << run.err;
}

// unzip exits 1 for a warning (here: an absolute member name it stripped);
// the example unpacker takes that as success, and the packet is gated.
TEST(HostileArchives, AnUnzipWarningIsNoFailure) {
  TempDir site;
  WriteSite(site);
  MakeZip(site / "in/a.zip", {{"/abs/0001.pkt", Packet("warned@example.net")}});
  WriteFile(site / "bundles.lst", "#../in/a.zip\n");
  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(RmailRecipients(site), std::vector<std::string>{"warned@example.net"}) << run.err;
  EXPECT_FALSE(Exists(site / "in/a.zip"));
  EXPECT_FALSE(Exists(site / "bundles.lst"));
}

// An unpacker that fails leaves nothing to gate, even a packet it wrote;
// after MaxFailedRuns runs in a row the bundle is set aside and its line
// goes, while a good bundle after it is gated in the first run.
TEST(HostileArchives, ABundleThatKeepsFailingIsSetAside) {
  TempDir site, packets;
  WriteFile(packets / "p.pkt", Packet("half@example.net"));
  WriteSite(site, "UnArc ../bin/picky\nMaxFailedRuns 2\n");
  // Fails for a.zip after writing a packet; unzips the others.
  WriteFile(site / "bin/picky",
            "#!/bin/sh\nfor a in \"$@\"; do :; done\ncase \"$a\" in\n*/a.zip) cp '" +
                packets / "p.pkt" + "' 0001.PKT; exit 3 ;;\nesac\nexec unzip -o -j -qq \"$a\"\n");
  fs::permissions(site / "bin/picky", fs::perms::owner_all);
  MakeZip(site / "in/a.zip", {{"0001.pkt", Packet("never@example.net")}});
  MakeZip(site / "in/b.zip", {{"0002.pkt", Packet("good@example.net")}});
  WriteFile(site / "bundles.lst", "#../in/a.zip\n#../in/b.zip\n");

  test::RunResult first = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(RmailRecipients(site), std::vector<std::string>{"good@example.net"}) << first.err;
  EXPECT_EQ(ReadFile(site / "bundles.lst"), "#../in/a.zip\n");
  EXPECT_TRUE(Exists(site / "in/a.zip"));
  EXPECT_FALSE(Exists(site / "temp/unarc/0001.PKT"));

  test::RunResult second = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(RmailRecipients(site), std::vector<std::string>{"good@example.net"}) << second.err;
  EXPECT_FALSE(Exists(site / "bundles.lst"));
  EXPECT_FALSE(Exists(site / "in/a.zip"));
  EXPECT_TRUE(Exists(site / "in/a.zip.bad"));
  EXPECT_TRUE(Contains(second.err,
                       "kelpie: archive ../in/a.zip failed 2 runs in a row, set aside as "
                       "../in/a.zip.bad"))
      << second.err;
}

// A run stopped while unpacking left the mark and half of the archive's
// packets; a packet the FidoNet system put into the spool root since is
// gated, not removed, and the archive is unpacked and gated once.
TEST(HostileArchives, AStoppedUnpackCleansOnlyItsOwnDirectory) {
  TempDir site;
  WriteSite(site);
  MakeZip(site / "in/a.zip", {{"0001.pkt", Packet("zip@example.net")}});
  WriteFile(site / "bundles.lst", "#../in/a.zip\n");
  WriteFile(site / "temp/unarc.mark", "../in/a.zip\n");
  WriteFile(site / "temp/unarc/0001.pkt", Packet("zip@example.net").substr(0, 70));
  WriteFile(site / "spool/0002.PKT", Packet("new@example.net"));
  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(RmailRecipients(site), (std::vector<std::string>{"new@example.net", "zip@example.net"}))
      << run.err;
  EXPECT_FALSE(Exists(site / "temp/unarc.mark"));
  EXPECT_TRUE(fs::is_empty(site / "temp/unarc"));
}

// -f finishes the work a stopped run left, with no bundle list: packets in
// the spool root and in the unpack directory, stored messages in Tempdir.
TEST(HostileArchives, LeftoverWorkNeedsNoBundleList) {
  TempDir site;
  WriteSite(site);
  WriteFile(site / "spool/0001.PKT", Packet("root@example.net"));
  WriteFile(site / "temp/unarc/0002.pkt", Packet("unpacked@example.net"));
  test::Netmail stored;
  stored.text = "To: stored@example.net\rHi\r";
  WriteFile(site / "temp/netm0009.msg", test::Bytes(stored));
  test::RunResult run = RunKelpie(site.path(), {"-f"});
  EXPECT_EQ(
      RmailRecipients(site),
      (std::vector<std::string>{"root@example.net", "stored@example.net", "unpacked@example.net"}))
      << run.err;
  EXPECT_EQ(ListFiles(site / "temp", "*"), std::vector<std::string>{}) << run.err;
  EXPECT_TRUE(fs::is_empty(site / "temp/unarc"));
  EXPECT_FALSE(Exists(site / "spool/0001.PKT"));
}

}  // namespace
}  // namespace kelpie
