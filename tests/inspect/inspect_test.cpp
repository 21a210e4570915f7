// kelpie-inspect: the files crashmail makes, the files a run of the gateway
// makes, hostile files (every problem named, nothing crashes), the golden
// output of a packet and of a spool job, and the program's exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>

#include "core/fido_formats.h"
#include "core/text.h"
#include "inspect/file_kind.h"
#include "inspect/inspector.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// KELPIE_FIXTURES and KELPIE_SOURCE_DIR are macros the build must define as string literals. The
// first is wrapped in std::string here so that the tests can append to it with +.
const std::string kFixtures = KELPIE_FIXTURES;
const std::string kGolden = std::string(KELPIE_SOURCE_DIR) + "/tests/inspect/golden";

// Joins the problem texts, one to a line. An empty result means the inspection found nothing
// wrong, so the tests compare it with "" instead of checking the vector's size: when they fail,
// gtest then prints the problems themselves.
std::string AllProblems(const Inspection& inspection) {
  std::string text;
  for (const InspectionProblem& problem : inspection.problems) text += problem.text + "\n";
  return text;
}

// Matches a part of the text, so a test passes even if the file has further problems besides the
// one it looks for.
bool HasProblem(const Inspection& inspection, const std::string& part) {
  return AllProblems(inspection).find(part) != std::string::npos;
}

// A stored message holds one message and no list, so its count is expected to be 0, while each of
// the two packets has 2 messages.
TEST(Inspect, FilesMadeByCrashmailReadWithoutProblems) {
  struct Case {
    const char* file;
    const char* kind;
    std::size_t count;
  } cases[] = {
      {"netmail.pkt", "FidoNet packet", 2},
      {"echomail.pkt", "FidoNet packet", 2},
      {"netmail-dir/2.msg", "FidoNet stored message", 0},
      {"netmail-dir/3.msg", "FidoNet stored message", 0},
  };
  for (const Case& c : cases) {
    Inspection inspection = InspectFile(kFixtures + "/crashmail/" + c.file);
    EXPECT_EQ(inspection.kind, c.kind) << c.file;
    EXPECT_EQ(inspection.count, c.count) << c.file;
    EXPECT_EQ(AllProblems(inspection), "") << c.file;
  }
  // The text lines are marked as a FidoNet program takes them.
  std::string shown = FormatInspection(InspectFile(kFixtures + "/crashmail/echomail.pkt"));
  // Each expected string includes the label column, so the test fails if a line is shown under the
  // wrong label. The kludge line starts with the byte 1 in the packet, which must come out as the
  // two characters ^A.
  for (const char* line :
       {"area    | AREA:ALT.TEST", "kludge  | ^AMSGID: 2:240/1.0 0e9aa002",
        "tear    | --- CrashWrite II/Linux 1.7", "origin  |  * Origin: A FidoNet test system",
        "seen-by | SEEN-BY: 240/1 99", "        | Echomail number 1 in ALT.TEST."})
    EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// The example site as it ships (a bundle, its list, netmail, queued jobs)
// and after a run of each mode: every file there (packets, stored messages,
// spool jobs, the command file, state and statistics files) reads as its
// kind, has no problem, and is left unchanged by the inspection.
TEST(Inspect, EveryFileOfASiteBeforeAndAfterARunReadsWithoutProblems) {
  // The run works on a copy, because the gateway changes the site it runs in and the examples in
  // the source tree must stay as they are.
  TempDir site;
  fs::copy(std::string(KELPIE_SOURCE_DIR) + "/examples/site", site.path(),
           fs::copy_options::recursive);
  std::set<std::string> kinds;
  std::size_t files = 0;
  // Called once before the runs and once after all three. Both calls add to the same kinds and
  // files, so a kind that exists only before the runs, such as a job that a run uses up, still
  // counts at the end.
  auto inspectAll = [&] {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(site.path())) {
      std::string name = entry.path().filename().string();
      // Hidden files and whatever lies directly in a directory named bin are not gateway data. The
      // name of a regular file is not empty, so front() is valid here.
      if (!entry.is_regular_file() || name.front() == '.' ||
          entry.path().parent_path().filename() == "bin")
        continue;
      // These files are left out of the check, so a new sort of plain file in the example site
      // must either be recognised by the inspector or be added to this line.
      if (name == "kelpie.log" || name.ends_with(".exp") || name == "hello.txt") continue;
      // The content is read before the inspection, so that the comparison below can show that
      // inspecting did not write to the file.
      std::string before = ReadFile(entry.path().string());
      Inspection inspection = InspectFile(entry.path().string());
      EXPECT_EQ(AllProblems(inspection), "") << FormatInspection(inspection);
      EXPECT_EQ(ReadFile(entry.path().string()), before)
          << "the inspector changed " << entry.path();
      // A kind may carry details after a comma, and only the part before it is kept. Without a
      // comma find gives npos, and substr then keeps the whole text.
      kinds.insert(inspection.kind.substr(0, inspection.kind.find(',')));
      ++files;
    }
  };
  inspectAll();
  // The modes run one after another in the same site, so each starts from the files the one before
  // it left. Exit codes from 0 to 8 are accepted. ASSERT ends the test at once on another code,
  // since the second pass would mean little after a failed run.
  for (const char* mode : {"-u", "-n", "-f"}) {
    RunResult run = RunKelpie(site.path(), {mode});
    ASSERT_TRUE(run.exitCode >= 0 && run.exitCode < 9) << run.err;
  }
  inspectAll();
  // Without this check the test could pass with files read as the wrong kind, or with the site
  // nearly empty, as long as no problem was reported. Each kind must have been met at least once
  // in either pass.
  for (const char* kind :
       {"FidoNet packet", "FidoNet stored message", "FidoNet bundle", "bundle list",
        "UUCP execute file", "UUCP command file", "UUCP data file", "kelpie state file",
        "newsrc area map", "kelpie configuration", "statistics file", "rnews batch",
        "compressed rnews batch", "Message-ID history", "thread map"})
    EXPECT_TRUE(kinds.count(kind)) << kind << " not among the " << files << " files";
}

// A packet header and a packed message, with the strings written as given
// (no bound applied), so a packet can be as hostile as one from outside.
std::string PacketHead() { return EncodePacketHeader(PacketHeader{}); }
// Builds the fixed header, then the to name, from name, subject and text, each ended by one NUL.
// The '\0' is added as a char because adding the literal "\0" would append nothing. The result has
// no packet terminator, so callers add kEnd unless its absence is what they test.
std::string RawMessage(const std::string& to, const std::string& from, const std::string& subject,
                       const std::string& text, std::uint16_t type = 2,
                       const std::string& date = "01 Dec 26  10:00:00") {
  PackedMessageHeader header;
  header.messageType = type;
  header.date = date;
  std::string bytes = EncodePackedMessageHeader(header);
  // A date that fills the 20-byte field is written straight over the encoded one at offset 14,
  // leaving no room for a NUL. The default date has 19 characters, so it skips this step and keeps
  // the NUL that ends it.
  if (date.size() >= kPackedDateSize)
    bytes.replace(14, kPackedDateSize, date.substr(0, kPackedDateSize));
  return bytes + to + '\0' + from + '\0' + subject + '\0' + text + '\0';
}
// The two zero bytes that end a packet, standing where the type of a next message would be. The
// length is given because the constructor would otherwise stop at the first NUL and make an empty
// string.
const std::string kEnd("\0\0", 2);

// Gives a valid 190-byte header to which the callers add the text and its NUL. The from name is
// the first field, so a case can break it by replacing the first 36 bytes and keeping the rest.
std::string StoredHeader(const std::string& from = "Joe", const std::string& to = "uucp") {
  StoredMessageHeader header;
  header.fromUserName = from;
  header.toUserName = to;
  header.subject = "Hi";
  header.DateTime = "01 Dec 26  10:00:00";
  return EncodeStoredMessageHeader(header);
}

// Hostile and broken files: each gives the problem named, with its offset
// where one is given.
TEST(Inspect, HostileFilesNameEveryProblem) {
  // The packet offsets add up from the layout: 58 bytes of packet header, then 34 of message
  // header, so the to name starts at 92. After "All" and its NUL the from name starts at 96, and
  // after "Joe" and its NUL the subject starts at 100. A fault of the message as a whole is
  // reported at 58, where the message begins.
  struct Case {
    const char* what;
    // The name matters as well as the bytes: a file that is too short or damaged to be known by
    // its content is read as the kind its name tells, such as 30 bytes under a.pkt.
    std::string name;
    // Bytes with a NUL inside are built with an explicit length. In D.batch1 the first header
    // takes 12 bytes and claims 18, but the article has 19. The next entry is therefore looked for
    // at 12 + 18 = 30, which is the letter y and not "#! rnews".
    std::string bytes;
    // For the area map the expected texts follow from words being taken in threes across line
    // ends. In "alt.test +" followed by "kelpie.general + =", the first area takes kelpie.general
    // as its tag. With five words in the file, one area is read and two words are left over. Group
    // names are compared without regard to case, so ALT.Test repeats alt.test.
    std::string problem;
    // Empty where the case does not check the offset. An offset may equal the file size: the
    // statistics case has 8 + 5 = 13 bytes, and the missing line end is reported at 13.
    std::optional<std::size_t> offset;
  } cases[] = {
      {"short packet",
       "a.pkt",
       std::string(30, '\1'),
       "shorter than the 58-byte packet header",
       {}},
      {"long to-user name", "a.pkt",
       PacketHead() + RawMessage(std::string(40, 't'), "Joe", "Hi", "x\r") + kEnd,
       "the to-user name is 40 bytes, over the FidoNet bound of 35", 58 + 34},
      {"long from-user name", "a.pkt",
       PacketHead() + RawMessage("All", std::string(36, 'f'), "Hi", "x\r") + kEnd,
       "the from-user name is 36 bytes, over the FidoNet bound of 35", 58 + 34 + 4},
      {"long subject", "a.pkt",
       PacketHead() + RawMessage("All", "Joe", std::string(80, 's'), "x\r") + kEnd,
       "the subject is 80 bytes, over the FidoNet bound of 71", 58 + 34 + 8},
      {"cut message header", "a.pkt", PacketHead() + std::string("\2\0\5\0\1\0", 6),
       "the packed-message header is cut", 58},
      {"text past the end", "a.pkt",
       PacketHead() + RawMessage("All", "Joe", "Hi", "").substr(0, 34 + 11) + "text",
       "runs past the end of the file", 58},
      {"no terminator",
       "a.pkt",
       PacketHead() + RawMessage("All", "Joe", "Hi", "x\r"),
       "no terminator",
       {}},
      {"bytes after the terminator", "a.pkt", PacketHead() + kEnd + "junk",
       "4 bytes after the terminator", 60},
      {"message type 3", "a.pkt", PacketHead() + RawMessage("All", "Joe", "Hi", "x\r", 3) + kEnd,
       "has the type 3, not 2", 58},
      {"date without NUL", "a.pkt",
       PacketHead() + RawMessage("All", "Joe", "Hi", "x\r", 2, std::string(20, '9')) + kEnd,
       "the date field has no NUL", 58 + 14},
      {"packet version 1", "a.pkt",
       std::string(18, '\0') + std::string("\1\0", 2) + std::string(38, '\0') + kEnd,
       "packet version 1, not 2", 18},
      {"short stored message",
       "1.msg",
       std::string(100, 'a'),
       "shorter than the 190-byte header",
       {}},
      {"name field without NUL", "1.msg",
       std::string(36, 'n') + StoredHeader().substr(36) + "x\r" + '\0',
       "the from-user name field (36 bytes) has no NUL", 0},
      {"bytes after the text", "1.msg", StoredHeader() + "x\r" + '\0' + "hidden",
       "6 bytes after the text's NUL", 193},
      {"state file of 3 bytes", "kelpie.dat", std::string("\1\2\3", 3), "3 bytes, not 4", {}},
      {"state file of 6 bytes", "kelpie.dat", std::string("\1\0\0\0\0\0", 6), "6 bytes, not 4", 4},
      {"negative counter",
       "kelpie.dat",
       std::string("\xff\xff\xff\xff", 4),
       "counter 4294967295 is above 65534",
       {}},
      {"history piece", "msgids.dat", std::string(12, '\1'), "4 bytes after the last whole record",
       8},
      {"repeated history record",
       "msgids.dat",
       std::string(8, '\1') + std::string(8, '\1'),
       "1 records appear more than once",
       {}},
      {"area map with a two-word line",
       "newsrc.cfg",
       "alt.test +\nkelpie.general + =\n",
       "area 1 (alt.test) has the tag \"kelpie.general\", which looks like a newsgroup",
       {}},
      {"area map with words left over",
       "newsrc.cfg",
       "alt.test + =\nkelpie.general +\n",
       "2 words at the end",
       {}},
      {"area map with a repeated group",
       "newsrc.cfg",
       "alt.test + =\nALT.Test - X\n",
       "area 2 repeats the newsgroup of area 1",
       {}},
      {"configuration error line",
       "kelpie.cfg",
       "Nodename kelpie\n Domain x\nBogus 1\n",
       "config: error in line (2) ' Domain x'",
       {}},
      {"batch count one short", "D.batch1", "#! rnews 18\nNewsgroups: a.b\n\nxy#! rnews 3\nabc",
       "no entry header where the next entry would begin", 30},
      {"batch count past the end",
       "D.batch2",
       "#! rnews 500\nNewsgroups: a.b\n\nxy\n",
       "article of 500 bytes runs past the end",
       {}},
      {"batch count negative",
       "D.batch3",
       "#! rnews -5\nNewsgroups: a.b\n\nxy\n",
       "negative article length -5",
       {}},
      {"no batch word", "D.batch4", "#! bunch\nabc\n", "no \"#! rnews\" entry header", {}},
      {"statistics without a line end", "mailstat.stt", "a b 1 2\nc d 3",
       "the last record has no line end", 13},
      {"unknown binary",
       "blob",
       std::string("\1\2\3\4\5", 5),
       "not a kind of file the gateway reads",
       {}},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that no file of an earlier case lies beside the one under
    // test.
    TempDir dir;
    WriteFile(dir / c.name, c.bytes);
    Inspection inspection = InspectFile(dir / c.name);
    bool found = false;
    // The loop goes on after a match, so if several problems contain the expected text, each of
    // them must have the expected offset.
    for (const InspectionProblem& problem : inspection.problems) {
      if (problem.text.find(c.problem) == std::string::npos) continue;
      found = true;
      if (c.offset) {
        EXPECT_EQ(problem.offset, c.offset) << c.what;
      }
    }
    EXPECT_TRUE(found) << c.what << ": " << FormatInspection(inspection);
  }
}

// Spool files: each names the gateway's own log line or the fault of the
// job it describes.
TEST(Inspect, HostileSpoolFilesNameEveryProblem) {
  // Most faults here lie in how a file relates to its neighbours in spool/uunet, so the loop below
  // first writes a small spool around each case. A job that names D.uunetData finds it there,
  // which leaves only the fault under test.
  struct Case {
    const char* what;
    std::string name;
    // The two spaces in "rmail joe  ann" make the empty recipient. The literal with \x07 is split
    // in two because a hex escape takes every hex digit that follows, and the e of the name would
    // become part of it.
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"unsafe F name", "X.job1", "U joe uunet\nF ../../etc/passwd\nI D.uunet1\nC rmail joe\n",
       "uuxqt: unsafe file name on F line"},
      {"missing required file", "X.job2",
       "U joe uunet\nF D.uunetGone\nI D.uunetGone\nC rmail joe\n",
       "the file D.uunetGone the job requires has not arrived"},
      {"no C line", "X.job3", "U joe uunet\nI D.uunetData\nF D.uunetData\n", "not executed"},
      {"input not a data file", "X.job4", "U joe uunet\nI passwd\nC rmail joe\n",
       "is not a data file"},
      {"empty recipient", "X.job5", "U joe uunet\nF D.uunetData\nI D.uunetData\nC rmail joe  ann\n",
       "an empty recipient"},
      {"absolute input", "X.job7", "U joe uunet\nI /etc/passwd\nC rmail joe\n",
       "uuxqt: unsafe file name on I line"},
      {"the gateway's own file", "X.job8",
       "U joe uunet\nF D.uunet0001\nI D.uunet0001\nC rmail joe\n",
       "names the gateway's own file D.uunet0001"},
      {"recipient with a control byte", "X.job9",
       "U joe uunet\nF D.uunetData\nI D.uunetData\nC rmail jo\x07"
       "e\n",
       "holds a control byte"},
      {"unknown command", "X.job6", "U joe uunet\nF D.uunetData\nI D.uunetData\nC uucico\n",
       "is neither rmail nor rnews"},
      {"command file: half a line", "C.uunet",
       "S D.uunetData D.uunetData uucp - D.uunetData 0666\nS D.uu",
       "the last line has no line end"},
      {"command file: missing file", "C.uunet",
       "S D.uunet0002 D.uunet0002 uucp - D.uunet0002 0666\n", "the file D.uunet0002 is missing"},
      {"command file: not a send line", "C.uunet", "S D.uunetData D.uunetData\n",
       "not a send line of the form"},
      {"command file: unsafe name", "C.uunet", "S ../x D.x uucp - ../x 0666\n",
       "an unsafe file name"},
      {"command file: data file sent as a job", "C.uunet",
       "S D.uunetData X.kelpie0001 uucp - D.uunetData 0666\n", "but is no execute file"},
      {"outgoing job whose data file is not sent", "D.kelpie0002",
       "U uucp kelpie\nF D.uunet0009\nI D.uunet0009\nC rmail bob\n",
       "D.uunet0009 is sent by no line of C.uunet"},
  };
  for (const Case& c : cases) {
    TempDir site;
    WriteFile(site / "spool/uunet/D.uunetData",
              "From alice Tue Dec 22 10:00:00 2026\nSubject: x\n\nbody\n");
    // The gateway's own outgoing mail, listed in the command file.
    WriteFile(site / "spool/uunet/D.uunet0001", "From kelpie Tue Dec 22 10:00:00 2026\n\nbody\n");
    // When the case is itself the command file, the default one is not written. For the other
    // cases C.uunet sends only D.uunet0001, which marks that file as the gateway's own outgoing
    // mail and leaves D.uunet0009 sent by no line.
    if (c.name != "C.uunet")
      WriteFile(site / "spool/uunet/C.uunet",
                "S D.uunet0001 D.uunet0001 uucp - D.uunet0001 0666\n");
    WriteFile(site / ("spool/uunet/" + c.name), c.bytes);
    Inspection inspection = InspectFile(site / ("spool/uunet/" + c.name));
    EXPECT_TRUE(HasProblem(inspection, c.problem))
        << c.what << ": " << FormatInspection(inspection);
    // From spool/uunet the name ../../etc/passwd leads to etc in the site's root. That directory
    // must not appear, so inspecting an unsafe name must not create its path.
    EXPECT_EQ(fs::exists(site / "etc"), false);
  }
}

// A neighbour's file whose name looks like a short spool name is not taken
// for one of the gateway's own files (the site's node name is not known).
TEST(Inspect, ANeighboursJobReadsAsTheGatewayWouldRunIt) {
  // The name beef consists of four hex digits, much like the number in D.uunet0001. No C.uunet is
  // written here, so nothing lists D.beef as outgoing mail, and the job must be shown as one that
  // would run.
  TempDir site;
  WriteFile(site / "spool/uunet/D.beef", "From alice Tue Dec 22 10:00:00 2026\n\nbody\n");
  WriteFile(site / "spool/uunet/X.beef", "U alice uunet\nF D.beef\nI D.beef\nC rmail joe\n");
  Inspection inspection = InspectFile(site / "spool/uunet/X.beef");
  EXPECT_EQ(AllProblems(inspection), "");
  EXPECT_NE(FormatInspection(inspection).find("job execution would run it"), std::string::npos);
}

// What the inspector prints is safe to show and to mail from cron: a
// password only as set or unset, and bytes from outside never reach the
// terminal as control characters.
TEST(Inspect, OutputShowsNoPasswordAndNoControlBytes) {
  // The strings hold real terminal sequences: ESC ] 0 sets a window title, ESC [2J clears the
  // screen and ESC [31m switches to red.
  TempDir dir;
  PacketHeader header;
  header.password = "Secret1";
  WriteFile(dir / "a.pkt", EncodePacketHeader(header) +
                               RawMessage("All", "Joe", "\x1b]0;owned\x07", "\x1b[2Jtext\r") +
                               kEnd);
  WriteFile(dir / "kelpie.cfg", "PacketPassword Secret2\nNodename kelpie\n");
  StoredMessageHeader stored;
  stored.subject = "\x1b[31mred";
  stored.DateTime = "01 Dec 26  10:00:00";
  // The byte 0x9b is the one-byte form of ESC [. It stands in its own literal because the 1 that
  // follows would otherwise be read as part of the hex escape.
  WriteFile(dir / "1.msg", EncodeStoredMessageHeader(stored) + "\x9b" + "1m\r" + '\0');
  for (const char* name : {"a.pkt", "kelpie.cfg", "1.msg"}) {
    // Both output forms are checked together, since a password or control byte could get out
    // through either of them.
    std::string shown =
        FormatInspection(InspectFile(dir / name)) + FormatBriefInspection(InspectFile(dir / name));
    // "Secret" is the common start of both passwords, so one search covers the packet and the
    // configuration.
    EXPECT_EQ(shown.find("Secret"), std::string::npos) << shown;
    // The range also rejects bytes of 128 and above whether char is signed or not: they are either
    // negative or above 126. The line end is the one control character allowed, so even a tab
    // would fail.
    for (char c : shown) EXPECT_TRUE(c == '\n' || (c >= 32 && c < 127)) << name << ": " << shown;
  }
  // These two checks show that the password was read and reported as set. Without them the test
  // would also pass if the inspector ignored the field.
  EXPECT_NE(FormatInspection(InspectFile(dir / "a.pkt")).find("password:    set"),
            std::string::npos);
  EXPECT_NE(FormatInspection(InspectFile(dir / "kelpie.cfg")).find("PacketPassword: set"),
            std::string::npos);
}

// Random bytes under every name the recognition knows: nothing crashes
// (the sanitizer build checks every read), every file gets a kind.
TEST(Inspect, RandomBytesUnderEveryNameDoNotCrash) {
  // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so a failing
  // input comes back on the next run.
  std::mt19937 random(12);
  const char* names[] = {"a.pkt",      "a.msg",        "X.job",      "C.uunet",
                         "D.data",     "kelpie.dat",   "msgids.dat", "newsrc.cfg",
                         "kelpie.cfg", "mailstat.stt", "NewsOut",    "other"};
  // One site serves all rounds. From the second round on, each file has the other names beside it,
  // filled with random bytes, so code that looks at neighbouring files is tried as well.
  TempDir site;
  for (int round = 0; round < 40; ++round) {
    for (const char* name : names) {
      // Sizes run from 0 to 699 bytes, which covers the empty file and files shorter than the
      // fixed headers.
      std::string bytes(random() % 700, '\0');
      // About a quarter of the bytes are drawn from 0 to 31, so NULs and line ends come up far
      // more often than in even noise and the fields and lines get cut at many places.
      for (char& c : bytes)
        c = static_cast<char>(random() % 4 == 0 ? random() % 32 : random() % 256);
      // Pure noise would seldom have the version 2 at offset 18, and the reading would then stop
      // at the packet header. The size check keeps the two bytes inside the string, as replace
      // throws if the position lies past the end.
      if (round % 4 == 1 && bytes.size() > 60)
        bytes.replace(18, 2, std::string("\2\0", 2));                          // a packet version
      // Here the random bytes follow a valid F and C rmail prefix, so they reach the handling of
      // file names and recipients.
      if (round % 4 == 2) bytes = "F " + bytes + "\nC rmail " + bytes + "\n";  // execute lines
      WriteFile(site / ("spool/uunet/" + std::string(name)), bytes);
      Inspection inspection = InspectFile(site / ("spool/uunet/" + std::string(name)));
      // Even bytes that fit nothing must get a kind. The two format calls after this only have to
      // return, so their results are dropped.
      EXPECT_FALSE(inspection.kind.empty()) << name;
      (void)FormatInspection(inspection);
      (void)FormatBriefInspection(inspection);
    }
  }
}

// The whole output of one packet and one spool job, as a sysop sees it.
TEST(Inspect, GoldenOutputOfAPacketAndASpoolJob) {
  // The program is started in the fixture directory with a bare file name, so the path it prints
  // does not depend on where the source tree lies and the output can be compared in full.
  RunResult packet = RunProgram(KELPIE_INSPECT_BINARY, kFixtures + "/crashmail", {"netmail.pkt"});
  EXPECT_EQ(packet.exitCode, 0) << packet.err;
  EXPECT_EQ(packet.out, ReadFile(kGolden + "/netmail.pkt.txt"));

  TempDir site;
  // The data file must exist, or the job would be reported as waiting for it and the exit code
  // would not be 0.
  WriteFile(site / "spool/uunet/D.uunetB0001",
            "From alice Mon Dec 21 09:12:44 2026 remote from uunet\n"
            "From: Alice Example <alice@example.com>\n"
            "To: joe@fido.example.org\n\nHi Joe\n");
  WriteFile(site / "spool/uunet/X.uunetA0001",
            "U alice uunet\nF D.uunetB0001\nI D.uunetB0001\nC rmail joe@fido.example.org "
            "ann@fido.example.org\n");
  RunResult job = RunProgram(KELPIE_INSPECT_BINARY, site.path(), {"spool/uunet/X.uunetA0001"});
  EXPECT_EQ(job.exitCode, 0) << job.err;
  EXPECT_EQ(job.out, ReadFile(kGolden + "/X.uunetA0001.txt"));
}

TEST(Inspect, BriefPrintsOneLinePerFileAndTheExitCodeTellsProblems) {
  // kelpie.dat holds the four bytes of a valid counter, and bad.pkt has 10 bytes where a packet
  // header needs 58, so one file is good and one is bad.
  TempDir dir;
  WriteFile(dir / "kelpie.dat", std::string("\5\0\0\0", 4));
  WriteFile(dir / "bad.pkt", std::string(10, 'x'));
  RunResult good = RunProgram(KELPIE_INSPECT_BINARY, dir.path(), {"--brief", "kelpie.dat"});
  EXPECT_EQ(good.exitCode, 0);
  EXPECT_EQ(good.out, "kelpie.dat: kelpie state file, ok\n");
  RunResult bad = RunProgram(KELPIE_INSPECT_BINARY, dir.path(),
                             {"--brief", "kelpie.dat", "bad.pkt", "missing"});
  // One bad file makes the exit code 1 for the whole run, but the others are still inspected and
  // listed in the order given. A file that cannot be opened counts as a problem and does not stop
  // the program.
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out,
            "kelpie.dat: kelpie state file, ok\n"
            "bad.pkt: FidoNet packet, 0 messages, 1 problem: 10 bytes: shorter than the 58-byte "
            "packet header, "
            "the gateway sets it aside\n"
            "missing: unreadable file, 1 problem: cannot be read: No such file or directory\n");

  // A directory stands for its files.
  RunResult all = RunProgram(KELPIE_INSPECT_BINARY, dir.path(), {"--brief", "."});
  EXPECT_EQ(all.exitCode, 1);
  // The lines are searched for one by one because the order in which a directory gives its files
  // is not fixed.
  EXPECT_NE(all.out.find("./bad.pkt: FidoNet packet"), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("./kelpie.dat: kelpie state file, ok"), std::string::npos) << all.out;

  for (const char* option : {"-h", "--help"}) {
    RunResult help = RunProgram(KELPIE_INSPECT_BINARY, dir.path(), {option});
    EXPECT_EQ(help.exitCode, 0);
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the usage line.
    EXPECT_EQ(help.out.rfind("Usage: kelpie-inspect [--brief] FILE...\n", 0), 0u) << help.out;
  }
  RunResult version = RunProgram(KELPIE_INSPECT_BINARY, dir.path(), {"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("Kelpie v0.32(OS/2)\n", 0), 0u);
  // The second element is an empty argument list: naming no file is a usage error just like an
  // unknown option. Exit code 2 keeps both apart from 1, which means that problems were found.
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{"--bogus", "kelpie.dat"}, {}}) {
    RunResult usage = RunProgram(KELPIE_INSPECT_BINARY, dir.path(), arguments);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("kelpie-inspect -h lists the options\n"), std::string::npos)
        << usage.err;
  }
}

// The same sort of name gives different kinds by content: under D. names, job lines make an
// execute file, mail text a data file and "#! rnews" a batch. A packet is still known as one under
// inbound.bin.
TEST(Inspect, KindsAreRecognisedByContentFirstAndNameWhereContentCannotTell) {
  std::string packet = PacketHead() + kEnd;
  std::string stored = StoredHeader() + "x\r" + '\0';
  struct Case {
    const char* name;
    std::string bytes;
    FileKind kind;
  } cases[] = {
      {"00000001.PKT", packet, FileKind::kPacket},
      {"inbound.bin", packet, FileKind::kPacket},
      {"1.MSG", stored, FileKind::kStoredMessage},
      {"netm0001.tmp", stored, FileKind::kStoredMessage},
      {"D.kelpie0003", "U uucp kelpie\nF D.uunet0002\nI D.uunet0002\nC rmail bob\n",
       FileKind::kExecuteFile},
      {"0003.DAT", "U uucp kelpie\nC rmail bob\n", FileKind::kExecuteFile},
      {"anything", "S a.DAT D.x uucp - a.DAT 0666\n", FileKind::kCommandFile},
      {"D.uunet0002", "From alice\n\nbody\n", FileKind::kDataFile},
      {"D.uunet0004", "#! rnews 12\n", FileKind::kNewsBatch},
      {"home/kelpie.dat", "\1\0\0\0", FileKind::kStateFile},
      {"home/msgids.dat", std::string(8, '\0'), FileKind::kMessageIdHistory},
      {"home/kelpie.jnl", "kelpie undo journal 1\n", FileKind::kUndoJournal},
      {"NEWSRC.CFG", "alt.test + =\n", FileKind::kAreaMap},
      {"kelpie.cfg", "Nodename x\n", FileKind::kConfiguration},
      {"00f00063.mo0", std::string("PK\3\4\x14\0", 6), FileKind::kBundle},
      {"bundles.lst", "#../fido/inbound/00f00063.mo0\n", FileKind::kBundleList},
      {"empty", "", FileKind::kEmpty},
  };
  // RecogniseFileKind gets the name and the bytes directly, so no files are written. The names may
  // have a directory in front or be in upper case, as in home/kelpie.dat and NEWSRC.CFG.
  for (const Case& c : cases) EXPECT_EQ(RecogniseFileKind(c.name, c.bytes), c.kind) << c.name;
}

// A plain batch lists every entry with its length and article; a
// compressed one shows its head.
TEST(Inspect, BatchesShowTheirEntries) {
  TempDir dir;
  std::string first = "Newsgroups: alt.test\nMessage-ID: <a@b>\n\nbody\n";
  std::string second = "Newsgroups: kelpie.general,alt.test\nMessage-ID: <c@d>\n\nmore\n";
  // The lengths are taken from the strings themselves, so editing an article keeps its entry
  // header right. A wrong count would make the search for the second entry start in the wrong
  // place.
  WriteFile(dir / "D.plain", Format("#! rnews %zu\n", first.size()) + first +
                                 Format("#! rnews %zu\n", second.size()) + second);
  Inspection plain = InspectFile(dir / "D.plain");
  EXPECT_EQ(plain.kind, "rnews batch");
  EXPECT_EQ(plain.count, 2u);
  EXPECT_EQ(AllProblems(plain), "");
  std::string shown = FormatInspection(plain);
  // The Message-ID is shown without its angle brackets, so <a@b> appears as a@b.
  EXPECT_NE(shown.find(Format("%zu bytes, a@b, alt.test", first.size())), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("c@d, kelpie.general"), std::string::npos) << shown;

  // The length 18 is 12 bytes for the "#! gunbatch" line and 6 more that start with the gzip
  // signature 1f 8b. The compressed data ends right there, so the format has to be told from these
  // first bytes alone.
  WriteFile(dir / "D.packed", std::string("#! gunbatch\n\x1f\x8b\x08\0\0\0", 18));
  Inspection packed = InspectFile(dir / "D.packed");
  EXPECT_EQ(packed.kind, "compressed rnews batch");
  EXPECT_NE(FormatInspection(packed).find("gzip (.gz)"), std::string::npos);
}

// The journal a stopped run left says what the next run does first; one
// that does not read is named.
TEST(Inspect, AnUndoJournalShowsWhatTheNextRunDoesFirst) {
  TempDir dir;
  // The first line marks the file as a journal and is not counted, so the F, N and T lines give
  // the count of 3.
  WriteFile(dir / "kelpie.jnl",
            "kelpie undo journal 1\nF 120 0000 ../fido/innews/10000001.PKT\nN bighub/D.bighub0001\n"
            "T 2049 77 400 1766397600 5 uunet/D.uunetN0001\n");
  Inspection journal = InspectFile(dir / "kelpie.jnl");
  EXPECT_EQ(journal.kind, "undo journal");
  EXPECT_EQ(journal.count, 3u);
  EXPECT_EQ(AllProblems(journal), "");
  std::string shown = FormatInspection(journal);
  // Each part belongs to one record: F names a file and the size it goes back to, here 120 bytes,
  // N names a file that was made after, and T names one whose work is all out.
  for (const char* part :
       {"../fido/innews/10000001.PKT to its 120 bytes", "bighub/D.bighub0001 (made after",
        "uunet/D.uunetN0001 (all its work is out"})
    EXPECT_NE(shown.find(part), std::string::npos) << part << "\n" << shown;

  // The first line is still valid here. The unknown Q record alone is enough for the file to be
  // reported as not an undo journal.
  WriteFile(dir / "kelpie.jnl", "kelpie undo journal 1\nQ what\n");
  EXPECT_NE(AllProblems(InspectFile(dir / "kelpie.jnl")).find("not an undo journal"),
            std::string::npos);
}

}  // namespace
}  // namespace kelpie
