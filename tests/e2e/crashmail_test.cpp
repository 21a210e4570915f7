// The netmail packets of the gateway, tossed by a real FidoNet tosser.
//
// A temporary crashmail set-up plays the FidoNet node 2:240/1: it knows the
// gateway 2:240/99 as a node with the packet password, tosses the InMail
// directory as its inbound and imports netmail into a *.MSG area. The
// stored messages it writes are read back byte by byte: a 190-byte header
// (from 36, to 36, subject 72, date 20, then 13 words), then the text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/gateway.h"
#include "core/text.h"
#include "fidonet_output/mail_to_netmail.h"
#include "fidonet_output/news_to_echomail.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

// posix_spawn takes the child's environment as an explicit argument. Passing this one gives the
// tool the same variables the test process has.
extern char** environ;

namespace kelpie {
namespace {

using namespace test;

// Goes both into the NODE line of crashmail.prefs and into the gateway's PacketPassword. The two
// must agree, or crashmail does not accept the packet.
constexpr const char* kPassword = "SECRET";

// Runs the program with the arguments; its output goes to `logPath`.
int RunTool(const std::vector<std::string>& arguments, const std::string& logPath) {
  // posix_spawn wants pointers to non-const char, so a copy of the arguments is made, and it stays
  // in scope until the spawn is over.
  std::vector<std::string> args = arguments;
  std::vector<char*> argv = CStrings(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input at end of file: a tool that asks for something gets an answer at once instead
  // of blocking the test on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // File actions run in the order they were added, so this must follow the opening of descriptor
  // 1. Standard error then shares that open file, and messages of both streams end up in one log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] has to be a path to the program. It returns the
  // error number itself, 0 on success.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 cannot be mistaken for a result of the program: an exit status is 0 to 255 and a death by
  // signal gives more than 128.
  if (rc != 0) return -1;
  int status = 0;
  // waitpid returns -1 when a signal interrupts it. Asking again makes sure that the child is
  // finished and `status` filled in before it is read.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // The shell's convention: a child killed by signal 9 gives 137, so a crash of the tool never
  // looks like the 0 that callers expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the tests compare of one *.MSG file. The numbers keep their zeros, and the strings but
// `name` stay empty, when the file is too short to hold a header.
struct StoredMessage {
  std::string name;  // file name
  std::string fromUser, toUser, subject, date;
  int origNode = 0, destNode = 0, origNet = 0, destNet = 0, destZone = 0, origZone = 0,
      destPoint = 0, origPoint = 0, attributes = 0;
  std::string text;  // up to its NUL
};

// Reads a NUL-padded header field. A field filled to its last byte has no NUL; find then gives
// npos and the whole field is returned. `offset` must lie within `bytes`, as substr throws beyond
// the end.
std::string FixedString(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::string field = bytes.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

// Joins two bytes, low byte first. The casts matter where char is signed: net 240 is stored as F0
// 00, and F0 taken as a signed char would be -16 and spoil the result. Both bytes must exist.
int Word(const std::string& bytes, std::size_t offset) {
  return static_cast<unsigned char>(bytes[offset]) |
         (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

// The text fields take 36 + 36 + 72 + 20 = 164 bytes, so the 13 words run from 164 to 188 and the
// text begins at 164 + 26 = 190. The words at 164, 170, 184 and 188 are not kept.
StoredMessage ReadStoredMessage(const std::string& path, const std::string& name) {
  std::string bytes = ReadFile(path);
  StoredMessage m;
  m.name = name;
  EXPECT_GE(bytes.size(), 190u) << name;
  // The EXPECT above only records the failure, and an ASSERT cannot be used in a function that
  // returns a value. This return keeps the fixed offsets below inside the file.
  if (bytes.size() < 190) return m;
  m.fromUser = FixedString(bytes, 0, 36);
  m.toUser = FixedString(bytes, 36, 36);
  m.subject = FixedString(bytes, 72, 72);
  m.date = FixedString(bytes, 144, 20);
  m.destNode = Word(bytes, 166);
  m.origNode = Word(bytes, 168);
  m.origNet = Word(bytes, 172);
  m.destNet = Word(bytes, 174);
  m.destZone = Word(bytes, 176);
  m.origZone = Word(bytes, 178);
  m.destPoint = Word(bytes, 180);
  m.origPoint = Word(bytes, 182);
  m.attributes = Word(bytes, 186);
  // With exactly 190 bytes this is an empty text, not an error.
  m.text = bytes.substr(190);
  m.text = m.text.substr(0, m.text.find('\0'));
  return m;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines of a message text (CR-separated) that begin with a prefix.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  // rfind from position 0 can match only at the start of the line, so a prefix further inside it
  // does not count. A last line without its CR is still delivered by getline.
  while (std::getline(in, line, '\r'))
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

// Holds both ends of the link: SetUp writes crashmail's preferences and the matching gateway
// settings over one temporary directory. GateAndToss makes a packet there and hands over to Toss,
// which runs crashmail and reads back what it imported. GoogleTest builds a new fixture object for
// each test, so no packet, log or message number carries over.
class CrashmailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail = FindInPath("crashmail");
    // A missing tosser fails the test rather than skipping it. A fatal failure in SetUp also keeps
    // GoogleTest from running the test body.
    ASSERT_FALSE(crashmail.empty())
        << "crashmail is not installed: the packets cannot be proved against a real tosser. "
           "Install it with `apt-get install crashmail` (scripts/test does this).";

    // The empty file brings each directory into being before crashmail needs it. Its name matches
    // none of the patterns listed later (*.PKT, *.bad, *.msg), so it is not counted.
    for (const char* sub : {"inmail", "outbound", "tmp", "pkt", "netmail", "bad"})
      WriteFile(site / (std::string(sub) + "/.keep"), "");
    const std::string root = site.path();
    // These lines mirror the gateway settings below: AKA is its ToNode, NODE its FakeNode with the
    // password, INBOUND its InMail. Change one side and the other must follow. The BAD area
    // collects the messages crashmail can't place, and Toss checks that it stays empty.
    WriteFile(site / "crashmail.prefs",
              "SYSOP \"Test Sysop\"\n"
              "LOGFILE \"" +
                  root +
                  "/crashmail.log\"\n"
                  "LOGLEVEL 5\n"
                  "DUPEFILE \"" +
                  root +
                  "/dupes\" 200\n"
                  "DUPEMODE IGNORE\n"
                  "DEFAULTZONE 2\n"
                  "INBOUND \"" +
                  root +
                  "/inmail\"\n"
                  "OUTBOUND \"" +
                  root +
                  "/outbound\"\n"
                  "TEMPDIR \"" +
                  root +
                  "/tmp\"\n"
                  "CREATEPKTDIR \"" +
                  root +
                  "/tmp\"\n"
                  "PACKETDIR \"" +
                  root +
                  "/pkt\"\n"
                  "STATSFILE \"" +
                  root +
                  "/stats\"\n"
                  "NOROUTE\n"
                  "AKA 2:240/1.0\n"
                  "DOMAIN \"FidoNet\"\n"
                  "NODE 2:240/99.0 \"\" \"" +
                  kPassword +
                  "\"\n"
                  "NETMAIL \"NETMAIL\" 2:240/1.0 MSG \"" +
                  root +
                  "/netmail\"\n"
                  "AREA \"BAD\" 2:240/1.0 MSG \"" +
                  root + "/bad\"\n");

    test::QuietGateway(gateway);
    Settings& s = gateway.settings;
    s.FakeNode = FidoAddress{2, 240, 99, 0};
    s.ToNode = FidoAddress{2, 240, 1, 0};
    s.InMail = site / "inmail";
    s.PacketPassword = kPassword;
    s.MessageAttributes = 0x0001;  // private
    // The tests expect the tear line and the origin line word for word, so a change here must be
    // made in their lists too.
    s.TearLine = "--- kelpie 0.32 (OS/2 6.1)";
    s.Origin = " * Origin: Kelpie test gateway (2:240/99)";
  }

  // Converts the mail in-process and tosses it.
  std::vector<StoredMessage> GateAndToss(const std::string& mail, const FidoAddress& to,
                                         const std::string& fidoName) {
    WriteFile(site / "mail", mail);
    // EXPECT, not ASSERT, because the method returns a value. After a failed conversion Toss still
    // runs and reports the missing packet as well.
    EXPECT_EQ(ConvertMailToNetmail(gateway, fidoName, to, site / "mail", 0), Outcome::kDone);
    return Toss();
  }

  // Tosses the packets in InMail; the imported messages in the order
  // crashmail numbered them.
  std::vector<StoredMessage> Toss() {
    // One conversion must leave one packet, even when the mail is split into several messages.
    // Tests that make more packets need a toss of their own, such as TossEchomail.
    EXPECT_EQ(ListFiles(site / "inmail", "*.PKT").size(), 1u);
    int rc =
        RunTool({crashmail, "SETTINGS", site / "crashmail.prefs", "TOSS"}, site / "crashmail.out");
    EXPECT_EQ(rc, 0) << ReadFile(site / "crashmail.out");
    std::string log = ReadFile(site / "crashmail.log");
    // Exit code 0 alone does not prove that the packet was accepted. The log must name the
    // gateway's address, and the directories must show where the packet and its messages went.
    EXPECT_TRUE(Contains(log, "from 2:240/99.0")) << log;
    EXPECT_FALSE(Contains(log, "Wrong password")) << log;
    EXPECT_TRUE(ListFiles(site / "inmail", "*.PKT").empty()) << "packet not tossed:\n" << log;
    // A refused packet is renamed, so it would pass the check for leftover *.PKT files; only this
    // one notices it.
    EXPECT_TRUE(ListFiles(site / "inmail", "*.bad").empty()) << "packet refused:\n" << log;
    EXPECT_TRUE(ListFiles(site / "bad", "*.msg").empty()) << "messages in BAD:\n" << log;

    std::vector<std::string> names = ListFiles(site / "netmail", "*.msg");
    // Sorts by number: atoi stops at the dot, so 2.msg comes before 10.msg, which a plain string
    // sort would turn round. The split tests take the position in this list as the part number.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str()) < std::atoi(b.c_str());
    });
    std::vector<StoredMessage> messages;
    for (const std::string& name : names)
      messages.push_back(ReadStoredMessage(site / ("netmail/" + name), name));
    return messages;
  }

  // Makes the expected dates independent of the machine's zone: 14:07 UTC on 5 March is already 6
  // March ten hours further east. As the first member it is constructed before, and destroyed
  // after, the members below.
  test::TimeZoneGuard tz{std::string("UTC0")};
  TempDir site;
  std::string crashmail;
  Gateway gateway;
};

TEST_F(CrashmailTest, NetmailArrivesWithItsKludges) {
  const std::string mail =
      "From: John Doe <john@example.com>\n"
      "To: sysop@kelpie.fido.example.org\n"
      "Subject: Hello Fido\n"
      "Message-Id: <abc@example.com>\n"
      "X-Mailer: TestMail 1.0\n"
      "Reply-To: Replies <replies@example.com>\n"
      "Date: Sun, 05 Mar 1995 14:07:09 +0000\n"
      "\n"
      "Line one\n"
      "Line two\n";
  // The mail goes to point 7 of the node, while the packet itself is for 2:240/1, the gateway's
  // ToNode.
  std::vector<StoredMessage> messages = GateAndToss(mail, FidoAddress{2, 240, 1, 7}, "Sysop Name");
  ASSERT_EQ(messages.size(), 1u);
  const StoredMessage& m = messages[0];
  EXPECT_EQ(m.fromUser, "John Doe");
  EXPECT_EQ(m.toUser, "Sysop Name");
  EXPECT_EQ(m.subject, "Hello Fido");
  EXPECT_EQ(m.origZone, 2);
  EXPECT_EQ(m.origNet, 240);
  EXPECT_EQ(m.origNode, 99);
  EXPECT_EQ(m.destZone, 2);
  EXPECT_EQ(m.destNet, 240);
  EXPECT_EQ(m.destNode, 1);
  EXPECT_EQ(m.destPoint, 7);  // from the TOPT line
  EXPECT_TRUE(m.attributes & 0x0001) << "private";
  EXPECT_EQ(m.date.substr(0, 9), "05 Mar 95");

  // Each entry serves as prefix and as expected result: exactly one line may begin with it, and
  // that line must end there too. A hex escape takes all the hex digits that follow, so a kludge
  // beginning with A to F or a digit would need its literal split after \x01.
  for (const char* line :
       {"\x01MSGID: 2:240/99.0 1f82285d", "\x01REPLYADDR replies@example.com",
        "\x01REPLYTO 2:240/99.0 uucp", "\x01RFC.Message-ID: abc@example.com",
        "\x01RFC.X-Mailer: TestMail 1.0", "From: John Doe <john@example.com>",
        "To:   sysop@kelpie.fido.example.org", "Line one", "Line two", "--- kelpie 0.32 (OS/2 6.1)",
        " * Origin: Kelpie test gateway (2:240/99)"})
    EXPECT_EQ(LinesStartingWith(m.text, line), std::vector<std::string>{line})
        << line << "\nin: " << m.text;
  // Only the presence of a single such line is checked; the rest of its content is left open.
  EXPECT_EQ(LinesStartingWith(m.text, "\x01RFC.Convert: ").size(), 1u);
  // Two CRs after the last body line: exactly one blank line separates the body from the tear
  // line.
  EXPECT_TRUE(Contains(m.text, "Line one\rLine two\r\r--- kelpie"));
}

TEST_F(CrashmailTest, SplitMailArrivesInParts) {
  gateway.settings.Split = 1000;
  // A 79-character subject: the numbered parts must still fit the 72-byte
  // subject field, or the tosser refuses the whole packet.
  const std::string subject(79, 'S');
  std::string mail = "From: ann@example.org (Ann Other)\nSubject: " + subject + "\n\n";
  std::vector<std::string> body;
  for (int i = 1; i <= 60; ++i)
    body.push_back("Body line " + std::to_string(i) + " " + std::string(30, 'x'));
  for (const std::string& line : body) mail += line + "\n";
  int parts = static_cast<int>((mail.size() + 999) / 1000);
  // The numbers below are written for three parts. Should the mail text change size, the test
  // stops here with a clear reason.
  ASSERT_EQ(parts, 3);

  std::vector<StoredMessage> messages = GateAndToss(mail, FidoAddress{2, 240, 1, 0}, "Sysop Name");
  ASSERT_EQ(messages.size(), 3u);
  std::vector<std::string> arrived;
  for (int part = 1; part <= 3; ++part) {
    const StoredMessage& m = messages[part - 1];
    EXPECT_EQ(m.fromUser, "Ann Other");
    EXPECT_EQ(m.toUser, "Sysop Name");
    // The field holds 71 characters and a NUL. The first part has the subject cut to 71; later
    // parts spend three on "#2 " and keep 68, again 71 in all.
    EXPECT_EQ(m.subject, part == 1 ? subject.substr(0, 71)
                                   : "#" + std::to_string(part) + " " + subject.substr(0, 68));
    EXPECT_EQ(m.origNode, 99);
    EXPECT_EQ(m.destNode, 1);
    std::vector<std::string> split = LinesStartingWith(m.text, "\x01SPLIT: ");
    ASSERT_EQ(split.size(), 1u) << m.text;
    // Only the tail of the line is compared, from the address on. The "0" put before the part
    // number works for parts 1 to 9.
    EXPECT_TRUE(
        Contains(split[0], " @240/99     00001 0" + std::to_string(part) + "/03 +++++++++++"))
        << split[0];
    EXPECT_EQ(LinesStartingWith(m.text, "\x01REPLYADDR ann@example.org").size(), 1u);
    EXPECT_EQ(LinesStartingWith(m.text, "\x01REPLYTO 2:240/99.0 uucp").size(), 1u);
    // The MSGID and the mail's own header lines belong to the first part and the origin line to
    // the last, whereas the reply kludges are repeated in each part.
    EXPECT_EQ(LinesStartingWith(m.text, "\x01MSGID: ").size(), part == 1 ? 1u : 0u);
    EXPECT_EQ(LinesStartingWith(m.text, "From: ann@example.org (Ann Other)").size(),
              part == 1 ? 1u : 0u);
    EXPECT_EQ(LinesStartingWith(m.text, " * Origin: ").size(), part == 3 ? 1u : 0u);
    for (const std::string& line : LinesStartingWith(m.text, "Body line ")) arrived.push_back(line);
  }
  EXPECT_EQ(arrived, body);  // every line once, in order, across the parts
}

// The whole road: an rmail job from the UUCP neighbour, executed by the
// kelpie binary, tossed by crashmail.
TEST_F(CrashmailTest, RmailJobArrivesThroughTheGateway) {
  // The binary reads its own configuration, so the fixture's `gateway` plays no part here. InMail
  // must again be crashmail's inbound and the password the same constant. FidoUser maps the local
  // name sysop to the name and node checked below, its underscore arriving as a space.
  BuildSite(site,
            kSiteBase + "InMail ../inmail\nInNews ../tmp\nMailHost uunet\nSystem uunet\n" +
                "UseHPFS on\nPacketPassword " + kPassword + "\nFidoUser sysop Sysop_Name 2:240/1\n",
            "", {"temp"});
  QueueRmailJob(site, 1, "sysop@fido.example.org", kMailToTheSysop);
  test::RunResult run = test::RunKelpie(site.path(), {"-u"});
  // Checked before the toss, with the gateway's error output, so that a failure of the gateway is
  // told apart from one of crashmail.
  ASSERT_EQ(ListFiles(site / "inmail", "*.PKT").size(), 1u) << run.err;

  std::vector<StoredMessage> messages = Toss();
  ASSERT_EQ(messages.size(), 1u) << ReadFile(site / "kelpie.log");
  const StoredMessage& m = messages[0];
  EXPECT_EQ(m.fromUser, "Alice Example");
  EXPECT_EQ(m.toUser, "Sysop Name");
  EXPECT_EQ(m.subject, "Through the gateway");
  EXPECT_EQ(m.origNode, 99);
  EXPECT_EQ(m.destNode, 1);
  // The MSGID number is the CRC-32 of the Message-ID without its angle brackets, padded to eight
  // hex digits. All entries are std::string because Format returns one and a braced list needs a
  // single element type.
  for (const std::string& line :
       {Format("\x01MSGID: 2:240/99.0 %08x", Crc32String("road@example.com")),
        std::string("\x01REPLYADDR alice@example.com"), std::string("\x01REPLYTO 2:240/99.0 uucp"),
        std::string("\x01RFC.Message-ID: road@example.com"),
        std::string("To:   sysop@fido.example.org"), std::string("Hello sysop.")})
    EXPECT_EQ(LinesStartingWith(m.text, line), std::vector<std::string>{line})
        << line << "\nin: " << m.text;
}

// News gated to echomail: the area packets in InNews, tossed into *.MSG
// echo areas that take echomail from the gateway.
class CrashmailEchomailTest : public CrashmailTest {
 protected:
  // The base SetUp must run first: it writes the preferences that are read back and extended here.
  // Those end with a line end, so the first AREA line starts cleanly.
  void SetUp() override {
    CrashmailTest::SetUp();
    std::string prefs = ReadFile(site / "crashmail.prefs");
    for (const char* area : {"COMP.MISC", "ALT.TEST"}) {
      WriteFile(site / (std::string(area) + "/.keep"), "");
      prefs += "AREA \"" + std::string(area) + "\" 2:240/1.0 MSG \"" + (site / area) +
               "\"\nEXPORT 2:240/99.0\n";
    }
    WriteFile(site / "crashmail.prefs", prefs);
    // crashmail has a single inbound directory, so the echomail packets are written where the
    // netmail ones go.
    gateway.settings.InNews = site / "inmail";
    // The area numbers run against the order of the table: alt.test stands first but has number 2.
    for (auto [group, tag, number] :
         {std::tuple{"alt.test", "ALT.TEST", 2}, std::tuple{"comp.misc", "COMP.MISC", 1}}) {
      AreaMapEntry area;
      area.newsgroup = group;
      area.areaTag = tag;
      area.areaNumber = number;
      // The long article of the test, 2721 bytes, is expected in three parts under this limit,
      // while the short crosspost stays whole.
      area.sizeLimit = 1000;
      gateway.areaMap.table.push_back(area);
    }
  }

  // Tosses every area packet; the messages of an echo area in crashmail's
  // numbering.
  void TossEchomail() {
    int rc =
        RunTool({crashmail, "SETTINGS", site / "crashmail.prefs", "TOSS"}, site / "crashmail.out");
    EXPECT_EQ(rc, 0) << ReadFile(site / "crashmail.out");
    std::string log = ReadFile(site / "crashmail.log");
    EXPECT_TRUE(ListFiles(site / "inmail", "*.PKT").empty()) << "packet not tossed:\n" << log;
    EXPECT_TRUE(ListFiles(site / "inmail", "*.bad").empty()) << "packet refused:\n" << log;
    EXPECT_TRUE(ListFiles(site / "bad", "*.msg").empty()) << "messages in BAD:\n" << log;
  }
  std::vector<StoredMessage> AreaMessages(const std::string& area) {
    std::vector<std::string> names = ListFiles(site / area, "*.msg");
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return std::atoi(a.c_str()) < std::atoi(b.c_str());
    });
    std::vector<StoredMessage> messages;
    // A 1.msg of 190 bytes or fewer has no text after its header. Counting it would shift each
    // index the test uses; a real message numbered 1 is longer and is kept.
    for (const std::string& name : names)
      if (name != "1.msg" ||
          ReadFile(site / (area + "/" + name)).size() > 190)  // skip a highwater mark
        messages.push_back(ReadStoredMessage(site / (area + "/" + name), name));
    return messages;
  }
};

TEST_F(CrashmailEchomailTest, ArticlesArriveInEveryMappedAreaAndInEverySplitPart) {
  const std::string crosspost =
      "Path: uunet!not-for-mail\n"
      "From: Ann Other <ann@example.org>\n"
      "Newsgroups: comp.misc,alt.test\n"
      "Subject: Crossposted\n"
      "Message-ID: <cross@example.org>\n"
      "References: <earlier@example.org>\n"
      "Date: Sun, 05 Mar 1995 14:07:09 +0000\n"
      "Organization: Example Org\n"
      "\n"
      "A body line\n";
  std::string split =
      "From: bob@example.net (Bob)\nNewsgroups: comp.misc\nSubject: Long one\nMessage-ID: "
      "<long@x>\n\n";
  std::vector<std::string> body;
  for (int i = 1; i <= 60; ++i)
    body.push_back("Body line " + std::to_string(i) + " " + std::string(30, 'x'));
  for (const std::string& line : body) split += line + "\n";

  // Each call converts for the one group it names, so the crosspost needs two. The order of the
  // calls fixes the order in COMP.MISC: the crosspost first, then the parts of the long article.
  ASSERT_EQ(ConvertArticleToEchomail(gateway, crosspost, "comp.misc"), Outcome::kDone);
  ASSERT_EQ(ConvertArticleToEchomail(gateway, crosspost, "alt.test"), Outcome::kDone);
  ASSERT_EQ(ConvertArticleToEchomail(gateway, split, "comp.misc"),
            Outcome::kDone);  // appended to the first packet
  // Three conversions but two packets, since both articles for comp.misc share one.
  ASSERT_EQ(ListFiles(site / "inmail", "*.PKT").size(), 2u);
  TossEchomail();

  std::vector<StoredMessage> comp = AreaMessages("COMP.MISC");
  std::vector<StoredMessage> alt = AreaMessages("ALT.TEST");
  ASSERT_EQ(comp.size(), 4u) << ReadFile(site / "crashmail.log");  // the crosspost and three parts
  ASSERT_EQ(alt.size(), 1u) << ReadFile(site / "crashmail.log");
  for (const auto& [m, group, other] : {std::tuple{comp[0], "comp.misc", "alt.test"},
                                        std::tuple{alt[0], "alt.test", "comp.misc"}}) {
    EXPECT_EQ(m.fromUser, "Ann Other");
    EXPECT_EQ(m.toUser, "All");
    EXPECT_EQ(m.subject, "Crossposted");
    EXPECT_EQ(m.date.substr(0, 9), "05 Mar 95");
    for (const std::string& line :
         {Format("\x01MSGID: 2:240/99.0 %08x",
                 Crc32String(std::string(group) + "cross@example.org")),
          Format("\x01REPLY: 2:240/99.0 %08x",
                 Crc32String(std::string(group) + "earlier@example.org")),
          std::string("\x01REPLYADDR ann@example.org"), std::string("\x01REPLYTO 2:240/99.0 uucp"),
          std::string("\x01RFC.Message-ID: cross@example.org"), "Grp: " + std::string(other),
          std::string("From: Ann Other <ann@example.org>"), std::string("A body line"),
          std::string("+++ Example Org"), std::string("--- kelpie 0.32 (OS/2 6.1)"),
          std::string(" * Origin: Kelpie test gateway (2:240/99)")})
      EXPECT_EQ(LinesStartingWith(m.text, line), std::vector<std::string>{line})
          << line << "\nin: " << m.text;
  }

  std::vector<std::string> arrived;
  for (int part = 1; part <= 3; ++part) {
    // Index 0 is the crosspost, so the part number is the index without subtracting one.
    const StoredMessage& m = comp[part];
    EXPECT_EQ(m.fromUser, "Bob");
    EXPECT_EQ(m.subject, part == 1 ? "Long one" : "#" + std::to_string(part) + " Long one");
    std::vector<std::string> lines = LinesStartingWith(m.text, "\x01SPLIT: ");
    ASSERT_EQ(lines.size(), 1u) << m.text;
    EXPECT_TRUE(
        Contains(lines[0], " @240/99     00001 0" + std::to_string(part) + "/03 +++++++++++"))
        << lines[0];
    EXPECT_EQ(LinesStartingWith(m.text, "\x01REPLYADDR bob@example.net").size(), 1u);
    // The SPLIT line also contains plus signs, but it begins with \x01 and is not matched by this
    // prefix.
    EXPECT_EQ(LinesStartingWith(m.text, "+++ ").size(), part == 3 ? 1u : 0u);
    for (const std::string& line : LinesStartingWith(m.text, "Body line ")) arrived.push_back(line);
  }
  // Comparing the whole list finds a body line that was lost, doubled or moved where the article
  // was cut.
  EXPECT_EQ(arrived, body);
}

}  // namespace
}  // namespace kelpie
