// Tossing inbound packets: a packet of 5,000 and one of 50,000 netmails,
// and the same of echomails, each tossed by `kelpie -f` (the split into
// stored messages, the conversion, the delivery as rmail jobs or news),
// and split alone in process. Prints messages per second, the ratio of the
// per-message times of the two sizes (1.0 is linear) and the ratio to
// copying the packet with cp.
//
//   bench_packet_toss_bench [directory]   (default: /dev/shm, else the
//                                          temporary directory)
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/fido_formats.h"
#include "core/gateway.h"
#include "core/text.h"
#include "fidonet_input/packet_unpack.h"
#include "platform/spawn.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Creates the parent directory first, so MakeSite can write kelpie.cfg into a site it has just
// removed.
void Write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Builds the whole packet in memory: the header, one encoded message per turn of the loop, then
// the end mark. The packet runs from 2:240/1 to 2:240/99, the ToNode and FakeNode that MakeSite
// configures; change the addresses in both places together.
std::string Packet(int messages, bool echomail) {
  kelpie::PacketHeader header;
  header.originZoneCopy = header.originZone = 2;
  header.originNet = 240;
  header.originNode = 1;
  header.destinationZoneCopy = header.destinationZone = 2;
  header.destinationNet = 240;
  header.destinationNode = 99;
  std::string bytes = kelpie::EncodePacketHeader(header);
  for (int i = 0; i < messages; ++i) {
    kelpie::PackedMessage m;
    // The message comes from 240/5 while the packet comes from 240/1, as when a node passes on
    // mail written elsewhere.
    m.header.originNet = 240;
    m.header.originNode = 5;
    m.header.destinationNet = 240;
    m.header.destinationNode = 99;
    m.header.date = "01 Dec 26  10:00:00";
    m.fromUser = "Joe Fido";
    m.subject = kelpie::Format("Message %d", i);
    std::string body =
        "This is a line of an ordinary message, about as long as people write them.\r"
        "And a second one, so the text has a few lines to read and to break.\r\r"
        "Joe\r";
    if (echomail) {
      m.toUser = "All";
      // The hex escape \x01 ends here only because M and P are not hex digits; a kludge name
      // starting with A to F would be swallowed by the escape. The counter keeps each MSGID
      // distinct: message 255 gets 000000ff.
      m.text = kelpie::Format("AREA:ALT.TEST\r\x01MSGID: 2:240/5 %08x\r", i) + body +
               "--- GoldED\r * Origin: A BBS (2:240/5)\rSEEN-BY: 240/1 99\r\x01PATH: 240/1\r";
    } else {
      // The Internet recipient stands in a To: line at the top of the text, since the packed
      // header names only the user uucp.
      m.toUser = "uucp";
      m.text = kelpie::Format("\x01MSGID: 2:240/5 %08x\rTo: bob@example.net\r", i) + body;
    }
    bytes += kelpie::EncodePackedMessage(m);
  }
  // The packet ends with a zero word where the next message would begin. The count is needed: a
  // plain "\0\0" literal would be appended as an empty C string.
  return bytes + std::string(2, '\0');
}

// Starts from an empty directory on each call. Spooldir is relative to the site, and the ../ paths
// lead from spool to the directories beside it, so the program must run with the site as its
// working directory.
fs::path MakeSite(const fs::path& root, const std::string& name) {
  fs::path site = root / name;
  fs::remove_all(site);
  Write(site / "kelpie.cfg",
        "Nodename kelpie\nDomain fido.example.org\nFakeNode 2:240/99\nToNode 2:240/1\n"
        "Spooldir spool\nTempdir ../temp\nHomeDir ../home\nInMail ../inmail\nInNews ../innews\n"
        "NetmailDir ../netmail\nOutbound ../bundles.lst\nUseHPFS on\n"
        "MailHost uunet\nNewsHost uunet\nSystem uunet\nNewsBatch uunet - - Batch rnews \"\"\n"
        "FidoAccess 2:240/*.* +A\n");
  Write(site / "home/newsrc.cfg", "alt.test\t\t\t\t+\t=\n");
  for (const char* dir : {"spool/uunet", "temp", "inmail", "innews", "netmail"})
    fs::create_directories(site / dir);
  Write(site / "bundles.lst", "");
  return site;
}

// Seconds for one packet. The cp and toss figures include starting a program; split is a call
// within this process.
struct Figures {
  double cp = 0;
  double split = 0;
  double toss = 0;
};

// The order matters: the timed cp also puts the packet into the spool, the split then works on a
// copy in a site of its own, and the toss comes last with the first packet still in place.
Figures Measure(const fs::path& root, int messages, bool echomail) {
  Figures f;
  const std::string bytes = Packet(messages, echomail);
  fs::path site = MakeSite(root, "site");
  fs::path packet = site / "spool/0001.pkt";
  Write(root / "source.pkt", bytes);

  auto start = Clock::now();
  if (kelpie::RunProgram("cp " + (root / "source.pkt").string() + " " + packet.string()) != 0)
    std::exit(1);
  f.cp = Seconds(start);

  // The split alone, in process.
  {
    fs::path splitSite = MakeSite(root, "split");
    fs::copy_file(packet, splitSite / "spool/0001.pkt");
    kelpie::Gateway gateway;
    gateway.log.toStandardError = false;
    gateway.settings.Spooldir = (splitSite / "spool").string();
    gateway.settings.Tempdir = (splitSite / "temp").string();
    // The clock restarts here, so making the second site, copying the packet and setting up the
    // gateway are not counted.
    start = Clock::now();
    (void)kelpie::SplitPacket(gateway, (splitSite / "spool/0001.pkt").string());
    f.split = Seconds(start);
    fs::remove_all(splitSite);
  }

  // The whole toss by the binary.
  std::string cwd = fs::current_path().string();
  // The command line below names no configuration, and the Spooldir in kelpie.cfg is relative, so
  // the binary has to start inside the site.
  fs::current_path(site);
  ::setenv("KELPIE_LOCKFILE", (site / "kelpie.lock").c_str(), 1);
  ::setenv("TZ", "UTC0", 1);
  start = Clock::now();
  (void)kelpie::RunProgram(std::string(KELPIE_BINARY) + " -f -l" + (site / "kelpie.log").string());
  f.toss = Seconds(start);
  // Leaves the site before deleting it; otherwise the next call would ask for the current path
  // from within a removed directory, which fails.
  fs::current_path(cwd);
  fs::remove_all(site);
  fs::remove(root / "source.pkt");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  // A directory given as argument must exist already, because mkdtemp creates only the last part
  // of the path.
  fs::path base =
      argc > 1 ? fs::path(argv[1])
               : (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  std::string pattern = (base / "kelpie-toss-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root(pattern);
  std::printf("packet toss in %s\n", root.c_str());
  for (bool echomail : {false, true}) {
    Figures small = Measure(root, 5000, echomail);
    Figures large = Measure(root, 50000, echomail);
    const char* kind = echomail ? "echomail" : "netmail";
    std::printf(
        "%s  5,000: toss %.2f s (%.0f msg/s), split %.3f s (%.0f msg/s), cp %.4f s; toss/cp %.0f, "
        "split/cp %.1f\n",
        kind, small.toss, 5000 / small.toss, small.split, 5000 / small.split, small.cp,
        small.toss / small.cp, small.split / small.cp);
    std::printf(
        "%s 50,000: toss %.2f s (%.0f msg/s), split %.3f s (%.0f msg/s), cp %.4f s; toss/cp %.0f, "
        "split/cp %.1f\n",
        kind, large.toss, 50000 / large.toss, large.split, 50000 / large.split, large.cp,
        large.toss / large.cp, large.split / large.cp);
    // Ratios of time per message: 2 s for 5,000 and 22 s for 50,000 are 0.40 ms and 0.44 ms, which
    // prints 1.10.
    std::printf("%s per-message time 50,000/5,000: toss %.2f, split %.2f\n", kind,
                (large.toss / 50000) / (small.toss / 5000),
                (large.split / 50000) / (small.split / 5000));
  }
  fs::remove_all(root);
  return 0;
}
