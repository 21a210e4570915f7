/*
 * Checks the reader of kelpie.cfg, from cutting a line into tokens to the settings and tables it
 * fills and the lookups made on them. Most tests write a configuration into a temporary directory,
 * read it into a quiet gateway and compare the stored values with the lines it logged. The order
 * of lines matters throughout: addresses and flags are completed from defaults set earlier, and
 * NewsBatch needs its System line before it. In the access and lookup tables the first match wins.
 * Further tests feed hostile content and the example site's own files.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/config_reader.h"
#include "core/config_tokens.h"
#include "core/gateway.h"
#include "platform/os_version.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace std::string_literals;
using namespace test;

// Reads `content` as kelpie.cfg (export files beside it) into `gateway`.
void ReadConfig(Gateway& gateway, const TempDir& dir, const std::string& content) {
  test::QuietGateway(gateway);
  WriteFile(dir / "kelpie.cfg", content);
  // Failure here ends this helper but not the test that called it.
  ASSERT_TRUE(ReadConfiguration(gateway, dir / "kelpie.cfg"));
}

// The log holds these lines, each "config: <path of kelpie.cfg>" and one
// of `expected`, and no others.
void ExpectConfigLines(const Gateway& gateway, const TempDir& dir,
                       const std::vector<std::string>& expected) {
  // The sizes are asserted first because the loop uses one index for both lists.
  ASSERT_EQ(gateway.log.lines.size(), expected.size()) << testing::PrintToString(gateway.log.lines);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(gateway.log.lines[i], "config: " + dir / "kelpie.cfg" + expected[i]);
}

// Braces refuse to narrow an int, hence the casts. The arguments must fit 16 bits.
FidoAddress A(int zone, int net, int node, int point) {
  return FidoAddress{static_cast<std::int16_t>(zone), static_cast<std::int16_t>(net),
                     static_cast<std::int16_t>(node), static_cast<std::int16_t>(point)};
}

TEST(NextToken, QuotingAndDroppedBytes) {
  struct Case {
    std::string text;
    std::string token;
    // A blank or quote that ends the token is stepped past: "  Gate Keeper" gives 7, two blanks,
    // four letters and the blank after them.
    std::size_t end;  // position returned
  } cases[] = {
      {"  Gate Keeper", "Gate", 7},
      {"\t\"Gate Keeper\" x", "Gate Keeper", 14},
      {"\"unterminated quote", "unterminated quote", 19},
      {"one\ttwo", "one", 3},  // a tab ends the token and is not stepped past
      {"\"a\tb\"", "a", 2},    // also inside quotes
      {std::string("a\x01\x7f\x80\xffz b"), "a\x7fz", 7},  // bytes < 32 and >= 128 are dropped
      {"", "", 0},
      {"   ", "", 3},
      {"\"\" next", "", 2},
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that the call replaces the old content, also when it finds no
    // token.
    std::string token = "old";
    EXPECT_EQ(NextToken(c.text, 0, token), c.end) << c.text;
    EXPECT_EQ(token, c.token) << c.text;
  }
  // A position at or past the end gives an empty token.
  std::string token = "old";
  // The end of the text is a valid place to read from, so a caller can keep asking for tokens
  // without checking the length first.
  EXPECT_EQ(NextToken("abc", 3, token), 3u);
  EXPECT_EQ(token, "");
}

// Without a file the call returns false, yet the texts that name the program are built, so a
// caller that carries on still has them.
TEST(ReadConfiguration, MissingFileGivesZeroButBuildsIdentification) {
  TempDir dir;
  Gateway gateway;
  test::QuietGateway(gateway);
  EXPECT_FALSE(ReadConfiguration(gateway, dir / "kelpie.cfg"));
  OsVersion v = QueryOsVersion();
  // The two version numbers stand side by side here, while MailerName below has a dot between
  // them.
  EXPECT_EQ(gateway.settings.MailerId,
            "kelpie-032-OS/2-" + std::to_string(v.major) + std::to_string(v.minor));
  EXPECT_EQ(gateway.settings.MailerName,
            "kelpie 0.32 (OS/2 " + std::to_string(v.major) + "." + std::to_string(v.minor) + ")");
  EXPECT_EQ(gateway.settings.TearLine, "--- " + gateway.settings.MailerName);
  // The missing file is reported by the return value alone, and nothing is logged.
  EXPECT_TRUE(gateway.log.lines.empty());
}

TEST(ReadConfiguration, ValueTypes) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir,
             "domain fido.example.org\n"
             "Nodename kelpie extra words\n"
             "ScanName \"Gate Keeper\"\n"
             "Organization \t Kelpie Bay,  Ltd.  \n"
             "Origin My BBS\n"
             "Split\n"
             "Linebreak-72x\n"
             "LimitedSizeabc\n"
             "UseHPFSno\n"
             "KillSent off\n"
             "FakeNode 2:240/99\n"
             "ToNode 2:240\n"  // not an address: unchanged
             "ToNode 2:240/1.0\n"
             "ToNode 240/1\n"  // not an address: unchanged
             "SetAttr Private\n"
             "SetAttr private\n"
             "SetAttr Hold\n"
             "SetAttr Urgent\n"
             "UnArc unzip  -o -qq\n"
             "Attachdir ../fido/attach\n"
             "PacketPassword secret\n"
             "DialTries 7\n"
             "xxxxxx\n");
  const Settings& s = gateway.settings;
  // The keyword in the file is in lower case, so keywords match without regard to case.
  EXPECT_EQ(s.Domain, "fido.example.org");
  // A one-word setting takes the first token and drops the rest of the line. ScanName below keeps
  // its space because the value is quoted.
  EXPECT_EQ(s.Nodename, "kelpie");
  EXPECT_EQ(s.ScanName, "Gate Keeper");
  // A setting that takes the rest of the line loses its leading blanks but keeps inner double
  // spaces and those at the end.
  EXPECT_EQ(s.Organization, "Kelpie Bay,  Ltd.  ");
  EXPECT_EQ(s.Origin, " * Origin: My BBS");
  EXPECT_EQ(s.Split, 0);
  // The keyword needs no blank after it: "Linebreak-72x" is Linebreak with the value -72.
  EXPECT_EQ(s.Linebreak, -72);
  EXPECT_EQ(s.LimitedSize, 0);
  EXPECT_EQ(s.UseHPFS, 1);
  // Naming a switch turns it on whatever follows, even "off". Leaving the line out is the way to
  // keep it off.
  EXPECT_EQ(s.KillSent, 1);
  EXPECT_EQ(s.UseMailLog, 0);
  EXPECT_EQ(s.FakeNode, A(2, 240, 99, 0));
  // The valid line stays in force when a later one does not parse: "240/1" lacks a zone and
  // changes nothing.
  EXPECT_EQ(s.ToNode, A(2, 240, 1, 0));
  // Private is given twice but counts once, so the bits are combined and not added up.
  EXPECT_EQ(s.MessageAttributes, 0x0002 + 0x0200);
  EXPECT_EQ(s.UnArcProgram, "unzip");
  // The first blank ends the program's name and the second of the two stays with the arguments.
  EXPECT_EQ(s.UnArcArguments, " -o -qq");
  EXPECT_EQ(s.Attachdir, "../fido/attach");
  EXPECT_EQ(s.PacketPassword, "secret");
  // Each value taken otherwise than it is written is named, with its line
  // and what was taken.
  std::vector<std::string> expected = {
      ":6: Split has no number: taken as 0",
      ":7: Linebreak '-72x' is not a number: taken as -72",
      ":8: LimitedSize 'abc' is not a number: taken as 0",
      ":9: UseHPFS takes no value: 'no' is ignored and UseHPFS is on (leave the line out to keep "
      "it off)",
      ":10: KillSent takes no value: 'off' is ignored and KillSent is on (leave the line out to "
      "keep it off)",
      ":12: ToNode '2:240' is not a FidoNet address zone:net/node.point: ToNode stays 0:0/0.0",
      ":14: ToNode '240/1' is not a FidoNet address zone:net/node.point: ToNode stays 2:240/1.0",
      ":18: SetAttr 'Urgent' is no attribute (Private, Crash, InTransit, KillSent, Local, Hold): "
      "nothing is set",
  };
  // The DialTries line and the line of x letters are absent from this list: both are accepted
  // without a word in the log.
  ExpectConfigLines(gateway, dir, expected);
}

TEST(ReadConfiguration, AddressesAndTableLinesThatDoNotParseWhole) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir,
             "FakeNode 2:240/9x9\n"
             "ToNode fidonet\n"
             "FidoUser bob Bob_X +A 2:24x/5\n"
             "FidoNode bbs 2:240/7\n"
             "FidoAccess 2:240/*.x +T\n"
             "FidoAccess 2:240/13.* +T\n"
             "UseHPFS\n");
  // The digits before the stray character are used, so 2:240/9x9 gives node 9. ToNode in the next
  // line has no usable part and keeps its old value.
  EXPECT_EQ(gateway.settings.FakeNode, A(2, 240, 9, 0));
  std::vector<std::string> expected = {
      ":1: FakeNode '2:240/9x9' is not a FidoNet address zone:net/node.point: taken as 2:240/9.0",
      ":2: ToNode 'fidonet' is not a FidoNet address zone:net/node.point: ToNode stays 0:0/0.0",
      ":3: FidoUser address '2:24x/5' is not a FidoNet address: taken as 2:24/5.0",
      ":5: FidoAccess '2:240/*.x' is not an address pattern zone:net/node.point (* for any): it is "
      "ignored",
  };
  // The lines for bbs, for 2:240/13.* and for the bare UseHPFS are well formed and must stay out
  // of the log.
  ExpectConfigLines(gateway, dir, expected);
}

TEST(ReadConfiguration, AnUnknownKeywordNamesTheNearestOne) {
  // Two swapped letters still lead to the right keyword. The next check shows that a difference in
  // case alone does too.
  EXPECT_EQ(NearestKeyword("NodeNmae"), "Nodename");
  EXPECT_EQ(NearestKeyword("spooldir"), "Spooldir");
  EXPECT_EQ(NearestKeyword("UseHPSF"), "UseHPFS");
  EXPECT_EQ(NearestKeyword("Tmpdir"), "Tempdir");
}

// POSIX program paths are longer than 15 characters: cut, they would start
// another program or none.
TEST(ReadConfiguration, ProgramAndArgumentSettingsHoldTheirWholeValue) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir,
             "UnArc /usr/local/libexec/kelpie/unpack-bundle --overwrite --quiet\n"
             "Encoder /usr/local/libexec/kelpie/uuencode-attachment\n"
             "System bighub\n"
             "NewsBatch bighub - - Compress gunbatch-for-bighub "
             "\"/usr/local/libexec/kelpie/batch-compressor --best --rsyncable\"\n");
  const Settings& s = gateway.settings;
  EXPECT_EQ(s.UnArcProgram, "/usr/local/libexec/kelpie/unpack-bundle");
  EXPECT_EQ(s.UnArcArguments, "--overwrite --quiet");
  EXPECT_EQ(s.Encoder, "/usr/local/libexec/kelpie/uuencode-attachment");
  // Asserted before the first element is used, since indexing an empty table is undefined.
  ASSERT_EQ(gateway.tables.systems.size(), 1u);
  const SystemEntry& bighub = gateway.tables.systems[0];
  EXPECT_EQ(bighub.unbatcherName, "gunbatch-for-bighub");
  // The quoted command is one token in the file. It is split at its first blank into the program
  // and its arguments.
  EXPECT_EQ(bighub.compressorProgram, "/usr/local/libexec/kelpie/batch-compressor");
  EXPECT_EQ(bighub.compressorArguments, "--best --rsyncable");
}

TEST(ReadConfiguration, ErrorLinesCountEveryLineRead) {
  TempDir dir;
  Gateway gateway;
  // The reader takes at most 254 characters at a time: the keyword with its blank and the 247
  // letters d fill that. The 46 letters y are left over and read as a line of their own.
  std::string longLine =
      "Domain " + std::string(247, 'd') + std::string(46, 'y');  // 300 characters
  ReadConfig(gateway, dir,
             "; comment\n"
             "\n"
             "# comment\n"
             "  Domain blank.example\n" +
                 longLine +
                 "\n"
                 "Unknown keyword\n"
                 "Organization " +
                 std::string(241, 'o') +
                 "\n"  // exactly 254 characters: one line
                 "Bad line\n");
  // The first 254 characters still count as a Domain line, and the value is then cut to its
  // capacity of 31.
  EXPECT_EQ(gateway.settings.Domain, std::string(31, 'd'));
  EXPECT_EQ(gateway.settings.Organization, std::string(87, 'o'));
  // Each error line is followed by one naming the file, the line and the
  // nearest keyword.
  std::string file = "config: " + dir / "kelpie.cfg";
  std::vector<std::string> expected = {
      "config: error in line (4) '  Domain blank.example'",
      file + ":4: a line beginning with a blank names no keyword: skipped",
      "config: error in line (6) '" + std::string(46, 'y') + "'",
      file + ":6: unknown keyword '" + std::string(46, 'y') +
          "' (the nearest is System): the line is skipped",
      "config: error in line (7) 'Unknown keyword'",
      file + ":7: unknown keyword 'Unknown' (the nearest is InNews): the line is skipped",
      "config: error in line (9) 'Bad line'",
      file + ":9: unknown keyword 'Bad' (the nearest is Uux): the line is skipped",
  };
  EXPECT_EQ(gateway.log.lines, expected);
}

TEST(ReadConfiguration, NewsHostAliasFromOptionOrFirstLine) {
  struct Case {
    const char* optionAlias;  // set before the file is read, as -p does
    const char* expectedAlias;
  } cases[] = {{"", "uunet.uu.net"}, {"fromoption", "fromoption"}};
  for (const Case& c : cases) {
    TempDir dir;
    Gateway gateway;
    // A value set before reading must survive, so that the option given on the command line wins
    // over the file.
    gateway.settings.NewsHostAlias = c.optionAlias;
    ReadConfig(gateway, dir, "NewsHost uunet uunet.uu.net\nNewsHost bighub bighub.example\n");
    // The host itself comes from the last NewsHost line, while the alias is taken from the first
    // and just when none is set yet.
    EXPECT_EQ(gateway.settings.NewsHost, "bighub");
    EXPECT_EQ(gateway.settings.NewsHostAlias, c.expectedAlias);
  }
}

TEST(ConfigTables, FidoUserAndNodeAddressesAndFlags) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir,
             "FidoUser early Early_Bird 3\n"
             "ToNode 2:240/1.4\n"
             "FidoUser joe Joe_Smith 5\n"
             "FidoUser pt Point_User .7\n"
             "FidoUser far \"Far Away\" 3:50/8.1\n"
             "FidoUser none Nobody\n"
             "UserFlags +L +A -A Q +Z\n"
             "FidoUser ann Ann_Lee -L +T 2:240/6\n"
             "NodeFlags +M\n"
             "FidoNode bbs 7 +X\n"
             "FidoNode hub -M +A 50/2\n"
             "ToNode 1:1/1\n");
  const auto& users = gateway.tables.fidoUsers;
  ASSERT_EQ(users.size(), 6u);
  // An address is completed when its line is read. No ToNode has been seen yet, so zone and net
  // stay 0.
  EXPECT_EQ(users[0].address, A(0, 0, 3, 0));  // before any ToNode
  EXPECT_EQ(users[1].fidoName, "Joe Smith");
  EXPECT_EQ(users[1].address, A(2, 240, 5, 0));  // ToNode's point is not taken
  // A lone point keeps the node of ToNode: ".7" with 2:240/1.4 gives 2:240/1.7.
  EXPECT_EQ(users[2].address, A(2, 240, 1, 7));
  EXPECT_EQ(users[3].fidoName, "Far Away");
  EXPECT_EQ(users[3].address, A(3, 50, 8, 1));
  // Without an address the entry gets ToNode's zone, net and node with point 0, so the 4 is
  // dropped.
  EXPECT_EQ(users[4].address, A(2, 240, 1, 0));
  // The UserFlags line stands further down and does not reach back to entries already read.
  EXPECT_EQ(users[4].flags, 0u);
  AccessFlags t = 0;
  SetFlagLetter('T', t);
  // The user's own signs work on the default set: L is taken away by -L and T is added.
  EXPECT_EQ(users[5].flags, t);  // UserFlags gave {L}; the Q ended that line
  EXPECT_EQ(users[5].address, A(2, 240, 6, 0));

  const auto& nodes = gateway.tables.fidoNodes;
  ASSERT_EQ(nodes.size(), 2u);
  AccessFlags m = 0;
  SetFlagLetter('M', m);
  EXPECT_EQ(nodes[0].flags, m);  // +X after the address is not read
  // A short node address takes zone 2 and net 240 from the ToNode line above it. The last ToNode
  // line, 1:1/1, changes no entry already stored.
  EXPECT_EQ(nodes[0].address, A(2, 240, 7, 0));
  AccessFlags a = 0;
  SetFlagLetter('A', a);
  // The default M is removed on the hub line itself and A is added there.
  EXPECT_EQ(nodes[1].flags, a);
  // "50/2" gives net and node, and just the zone comes from ToNode.
  EXPECT_EQ(nodes[1].address, A(2, 50, 2, 0));
}

TEST(ConfigTables, SystemsExportsAndNewsBatch) {
  TempDir dir;
  // The s suffix makes a std::string from the whole literal. As a plain C string it would end at
  // the embedded NUL, and the lines after it would be lost.
  WriteFile(dir / "uunet.exp", "comp.\nnul\0tail\n\nalt.test\r\n"s + std::string(100, 'g') + "\n" +
                                   std::string(78, 'h') + "\nlast");
  Gateway gateway;
  ReadConfig(gateway, dir,
             "NewsBatch uunet - - Compress cunbatch \"compress -f\"\n"
             "System uunet 1 2 3 4 5 6 free text\n"
             "System bighub\n"
             "System UUNET\n"
             "NewsBatch UUnet - - compress cunbatch \"compress -f -b13\"\n"
             "NewsBatch bighub a b Fancy gunbatch gzip\n"
             "NewsBatch nobody - - Batch rnews x\n");
  const ConfigTables& tables = gateway.tables;
  ASSERT_EQ(tables.systems.size(), 3u);
  const SystemEntry* uunet = FindSystem(tables, "UuNeT");
  // UUNET makes a third entry beside uunet, and the lookup returns the first match in the order of
  // the file.
  ASSERT_EQ(uunet, &tables.systems[0]);
  // The NewsBatch line at the top came before any System line and had no effect, so the values
  // come from the later one for UUnet.
  EXPECT_EQ(uunet->batchMode, 2);
  EXPECT_EQ(uunet->unbatcherName, "cunbatch");
  EXPECT_EQ(uunet->compressorProgram, "compress");
  EXPECT_EQ(uunet->compressorArguments, "-f -b13");
  std::vector<std::string> prefixes;
  for (const ExportEntry& e : uunet->exports) prefixes.push_back(e.prefix);
  // An over-long line is cut to 47 characters; its rest is no entry.
  EXPECT_EQ(prefixes,
            (std::vector<std::string>{"comp.", "nul", "", "alt.test", std::string(47, 'g'),
                                      std::string(47, 'h'), "last"}));

  const SystemEntry& bighub = tables.systems[1];
  EXPECT_EQ(bighub.batchMode, 0);  // an unknown mode changes nothing
  // The unknown mode Fancy spoils just the mode. The other values of that line are still stored.
  EXPECT_EQ(bighub.unbatcherName, "gunbatch");
  EXPECT_EQ(bighub.compressorProgram, "gzip");
  EXPECT_EQ(bighub.compressorArguments, "");
  EXPECT_TRUE(bighub.exports.empty());
  EXPECT_TRUE(tables.systems[2].unbatcherName.empty());

  // Passing nullptr starts the walk and getting nullptr ends it. The pointers point at the table's
  // own entries.
  EXPECT_EQ(NextSystem(tables, nullptr), &tables.systems[0]);
  EXPECT_EQ(NextSystem(tables, &tables.systems[0]), &tables.systems[1]);
  EXPECT_EQ(NextSystem(tables, &tables.systems[1]), &tables.systems[2]);
  EXPECT_EQ(NextSystem(tables, &tables.systems[2]), nullptr);
  EXPECT_EQ(FindSystem(tables, "nobody"), nullptr);
  // Each line that has no effect, or another than it says, is named.
  std::vector<std::string> expected = {
      ":1: NewsBatch names 'uunet', which no System line before it names: the line has no effect",
      ":6: NewsBatch mode 'Fancy' is not Single, Batch or Compress: the mode stays Single",
      ":7: NewsBatch names 'nobody', which no System line before it names: the line has no "
      "effect"};
  ExpectConfigLines(gateway, dir, expected);
}

TEST(ConfigTables, AccessPatternsFirstMatchWins) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir,
             "FidoAccess 2:240/13.* +T\n"
             "FidoAccess +A 2:240/5 2:240/*.* +L -L\n"  // 2:240/5 is no pattern
             "FidoAccess 2:*/5.0 +L\n"
             "FidoAccess 3:50/8.0 +M\n"
             "FidoAccess +Z\n"  // keeps the pattern 0:0/0.0
             "AutoSubscribe + kelpie.\n"
             "AutoSubscribe >> comp.os.\n");
  // Builds the expected mask from letters, so that the table below can name flags as the
  // configuration does.
  auto flags = [](const char* letters) {
    AccessFlags f = 0;
    for (const char* p = letters; *p; ++p) SetFlagLetter(*p, f);
    return f;
  };
  struct Case {
    FidoAddress address;
    AccessFlags expected;
  } cases[] = {
      {A(2, 240, 13, 0), flags("T")}, {A(2, 240, 13, 4), flags("T")}, {A(2, 240, 5, 0), flags("A")},
      {A(2, 240, 7, 2), flags("A")},  {A(2, 241, 9, 9), flags("L")},  {A(3, 50, 8, 0), flags("M")},
      {A(3, 50, 8, 1), flags("T")},   {A(0, 0, 0, 0), flags("Z")},    {A(1, 1, 1, 1), flags("T")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetAccessFlags(gateway.tables, c.address), c.expected)
        << FormatFidoAddress(c.address);

  ASSERT_EQ(gateway.tables.autoSubscribe.size(), 2u);
  // The flag text is stored as written and not interpreted while reading.
  EXPECT_EQ(gateway.tables.autoSubscribe[1].areaFlagText, ">>");
  EXPECT_EQ(gateway.tables.autoSubscribe[1].prefix, "comp.os.");
}

TEST(ConfigTables, EverythingFirstShadowsLaterLines) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir, "FidoAccess *:*/*.* +A\nFidoAccess 2:240/13.* +T\n");
  AccessFlags a = 0;
  SetFlagLetter('A', a);
  // The general pattern stands first and hides the special one, so 2:240/13.0 gets A and not T.
  // Special patterns have to come before general ones.
  EXPECT_EQ(GetAccessFlags(gateway.tables, A(2, 240, 13, 0)), a);
}

TEST(ConfigTables, LookupsByNameAndAddress) {
  TempDir dir;
  Gateway gateway;
  ReadConfig(gateway, dir,
             "ToNode 2:240/1\n"
             "FidoUser joe Joe_Smith 5\n"
             "FidoUser joe2 Joe_Smith 6\n"
             "FidoNode bbs 7\n");
  const ConfigTables& tables = gateway.tables;
  EXPECT_EQ(FindFidoUser(tables, "JOE"), &tables.fidoUsers[0]);
  // The whole name must match: "jo" does not find joe.
  EXPECT_EQ(FindFidoUser(tables, "jo"), nullptr);
  EXPECT_EQ(FindFidoNode(tables, "BBS"), &tables.fidoNodes[0]);
  std::string name;
  // Two users share the name Joe Smith, and the address decides between them. The local name comes
  // back through the last argument.
  EXPECT_EQ(FindFidoUserByFidoName(tables, "joe smith", A(2, 240, 6, 0), name),
            &tables.fidoUsers[1]);
  EXPECT_EQ(name, "joe2");
  EXPECT_EQ(FindFidoUserByFidoName(tables, "Joe Smith", A(2, 240, 6, 1), name), nullptr);
  EXPECT_EQ(FindFidoNodeByAddress(tables, A(2, 240, 7, 0), name), &tables.fidoNodes[0]);
  EXPECT_EQ(name, "bbs");
  // The point is part of the comparison, so a point below bbs is not found under the node's own
  // address.
  EXPECT_EQ(FindFidoNodeByAddress(tables, A(2, 240, 7, 1), name), nullptr);
}

// The administrator's files may hold anything; no content may crash the
// reader or let a value grow past its capacity.
TEST(ReadConfiguration, HostileContentIsCutNotFatal) {
  std::string huge(100 * 1024, 'x');
  std::string bytes;
  // The 255 values include LF, so this text also breaks into several lines wherever it is used.
  // Zero is left to the case with NUL bytes.
  for (int c = 1; c < 256; ++c) bytes.push_back(static_cast<char>(c));
  struct Case {
    const char* label;
    std::string config;
    std::string exportFile;  // content of s.exp
  } cases[] = {
      {"100 KB line", "Domain " + huge, huge},
      {"100 KB token per keyword",
       "Domain " + huge + "\nOrganization " + huge + "\nOrigin " + huge + "\nUnArc " + huge + " " +
           huge + "\nNewsHost " + huge + " " + huge + "\nFidoUser " + huge + " " + huge + " " +
           huge + "\nSystem s\nNewsBatch s a b Batch " + huge + " \"" + huge + " " + huge +
           "\"\nAutoSubscribe " + huge + " " + huge + "\nFidoAccess " + huge + "\n",
       "\n\n\n"},
      {"every byte value",
       "Domain " + bytes + "\nSystem s " + bytes + "\nFidoUser " + bytes + "\n" + bytes, bytes},
      {"NUL bytes", "Domain ab\0cd\nScanName \0\nSystem s\n"s, "a\0b\nc"s},
      {"unterminated quotes",
       "ScanName \"abc\nFidoUser \"x\nNewsBatch s \"\nSystem s\nNewsBatch s a b c d \"e", "\""},
      {"no final newline", "System s\nOrigin tail", "last"},
      {"only separators", "\t\t\t\n   \n\"\"\"\n\r\r\r", "\r\n\r\n"},
      {"flag signs alone", "UserFlags + - +\nFidoAccess + - 2:*/*.*\nFidoUser a b + - .", ""},
      {"absurd numbers",
       "Split 99999999999999999999999\nLinebreak -99999999999999999999\nToNode "
       "99999999:-99999999/99999999.99999999",
       ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "s.exp", c.exportFile);
    Gateway gateway;
    ReadConfig(gateway, dir, c.config);
    const Settings& s = gateway.settings;
    // The limits are the capacities the settings are cut to. They must hold whatever the input
    // was, while the exact content is left open here.
    EXPECT_LE(s.Domain.size(), 31u) << c.label;
    EXPECT_LE(s.Organization.size(), 87u) << c.label;
    EXPECT_LE(s.Origin.size(), 79u) << c.label;
    EXPECT_LE(s.ScanName.size(), 15u) << c.label;
    // Program settings are whole, bounded by the line read.
    EXPECT_LE(s.UnArcProgram.size(), 254u) << c.label;
    EXPECT_LE(s.UnArcArguments.size(), 254u) << c.label;
    EXPECT_LE(s.NewsHost.size(), 15u) << c.label;
    EXPECT_LE(s.NewsHostAlias.size(), 63u) << c.label;
    for (const FidoUserEntry& u : gateway.tables.fidoUsers) {
      EXPECT_LE(u.name.size(), 15u) << c.label;
      EXPECT_LE(u.fidoName.size(), 31u) << c.label;
    }
    for (const SystemEntry& system : gateway.tables.systems) {
      EXPECT_LE(system.name.size(), 15u) << c.label;
      EXPECT_LE(system.unbatcherName.size(), 254u) << c.label;
      EXPECT_LE(system.compressorProgram.size(), 254u) << c.label;
      EXPECT_LE(system.compressorArguments.size(), 254u) << c.label;
      for (const ExportEntry& e : system.exports) EXPECT_LE(e.prefix.size(), 47u) << c.label;
    }
    for (const AutoSubscribeEntry& e : gateway.tables.autoSubscribe) {
      EXPECT_LE(e.prefix.size(), 47u) << c.label;
      EXPECT_LE(e.areaFlagText.size(), 7u) << c.label;
    }
    for (const std::string& line : gateway.log.lines) EXPECT_LE(line.size(), 254u + 32u) << c.label;
  }
}

TEST(ReadConfiguration, ExampleSiteConfiguration) {
  Gateway gateway;
  test::QuietGateway(gateway);
  // The source directory comes from the build as a macro, so the test does not depend on the
  // directory it is started in.
  std::string site = std::string(KELPIE_SOURCE_DIR) + "/examples/site";
  ASSERT_TRUE(ReadConfiguration(gateway, site + "/kelpie.cfg"));
  // The message is evaluated just when the check fails. The list then has at least one line, so
  // front() is valid.
  EXPECT_TRUE(gateway.log.lines.empty()) << gateway.log.lines.front();
  const Settings& s = gateway.settings;
  EXPECT_EQ(s.Nodename, "kelpie");
  EXPECT_EQ(s.Domain, "fido.example.org");
  EXPECT_EQ(s.MailHost, "uunet");
  EXPECT_EQ(s.Spooldir, "spool");
  EXPECT_EQ(s.HomeDir, "../home");
  EXPECT_EQ(s.FakeNode, A(2, 240, 99, 0));
  EXPECT_EQ(s.ToNode, A(2, 240, 1, 0));
  EXPECT_EQ(s.UseHPFS, 1);
  EXPECT_EQ(s.Encoder, "../bin/encode");
  std::string name;
  ASSERT_NE(FindFidoUserByFidoName(gateway.tables, "Joe Smith", A(2, 240, 5, 0), name), nullptr);
  EXPECT_EQ(name, "joe");
  ASSERT_NE(FindFidoNode(gateway.tables, "bbs"), nullptr);
  EXPECT_EQ(FindFidoNode(gateway.tables, "bbs")->address, A(2, 240, 7, 0));
  const SystemEntry* bighub = FindSystem(gateway.tables, "bighub");
  // Asserted because the next checks go through the pointer.
  ASSERT_NE(bighub, nullptr);
  EXPECT_EQ(bighub->batchMode, 2);
  EXPECT_FALSE(bighub->exports.empty());
  // T is what an address gets when no access line matches, so the example must have a line that
  // covers the node it sends to.
  EXPECT_FALSE(HasFlagLetter('T', GetAccessFlags(gateway.tables, A(2, 240, 1, 0))));
}

}  // namespace
}  // namespace kelpie
