/*
 * Runs ConvertEchomail and FindOrigin on hand-made echomail and compares the news article, bounce
 * code, statistics, log lines and thread map with expected values. Echo builds a message; Convert
 * packs it into bytes, passes it through the gateway of an EchoSite and splits the article into
 * header lines and body. Conversion leaves counts, records, log lines and thread entries in the
 * gateway, so the table tests build a new EchoSite for every case they convert. Settings such as
 * UseOrigin must be set before Convert is called. The FindOrigin table needs no gateway and reads
 * its texts through a LineReader.
 */
#include "fidonet_input/echomail_to_news.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/charset_tables.h"
#include "core/crc32.h"
#include "core/gateway.h"
#include "core/text.h"
#include "core/thread_map.h"
#include "platform/file.h"
#include "support/netmail_test_support.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// The gateway kelpie at 2:240/99 with the areas ALT.TEST (to news),
// FIDO_ONLY (not to news), NODOT and a 47-character newsgroup; net 240 may
// post to news, node 13 may not.
struct EchoSite : FidoSite {
  EchoSite() {
    Settings& s = gateway.settings;
    s.Organization = "Kelpie Gateway";
    s.MailerName = "kelpie 0.32 (OS/2 6.1)";
    // The tag in the message selects the entry and its first field becomes the newsgroup:
    // AREA:ALT.TEST is posted to alt.test. The sign decides about news: '+' areas are gated, while
    // the '>' of FIDO_ONLY makes BounceCodes expect 10.
    gateway.areaMap.table.push_back({"alt.test", "ALT.TEST", 1, '+', 0});
    gateway.areaMap.table.push_back({"fido.only", "FIDO_ONLY", 2, '>', 0});
    gateway.areaMap.table.push_back({"nodot", "NODOT", 3, '+', 0});
    // 2 characters plus 45 make the 47 that BounceCodes expects to be refused.
    gateway.areaMap.table.push_back({"a." + std::string(45, 'x'), "LONG", 4, '+', 0});
    // Mail from this name at 2:240/5 gets the short address joe@..., without the f5.n240.z2 host
    // that an unlisted sender would get.
    gateway.tables.fidoUsers.push_back({"joe", "Joe Smith", {2, 240, 5, 0}, FlagLetters("A")});
    // Node 13 also falls under the entry for the whole net, where -1 stands for any node. The
    // tests expect 11 for node 13 and 0 for node 1, so the narrower entry has to win.
    gateway.tables.fidoAccess.push_back({{2, 240, 13, -1}, FlagLetters("T")});
    gateway.tables.fidoAccess.push_back({{2, 240, -1, -1}, FlagLetters("A")});
  }
};

Netmail Echo(const std::string& text) {
  Netmail m;
  m.from = "Echo Writer";
  m.to = "All";
  m.subject = "Test article";
  m.net = 240;
  m.node = 1;
  m.attribute = 0;
  m.text = text;
  return m;
}

struct Converted {
  int result = -1;
  int bounceCode = 0;
  std::string destination;
  std::string article;
  std::vector<std::string> headers;
  std::string body;
  // Compares the whole line, so doubled or trailing blanks in a header count.
  bool Has(const std::string& line) const {
    return std::find(headers.begin(), headers.end(), line) != headers.end();
  }
  // Compares the start of the line only, so callers include the colon in the name.
  bool HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const std::string& h) { return h.starts_with(name); });
  }
};

// The article is split at its first empty line. Convert checks nothing itself, so a test must look
// at result before it relies on the other fields.
Converted Convert(EchoSite& site, const Netmail& m) {
  Converted c;
  EchomailConversion converted = ConvertEchomail(site.gateway, test::Bytes(m), "echo0001.msg");
  c.result = converted.written ? 0 : 1;
  c.bounceCode = static_cast<int>(converted.bounceCode);  // the number a bounce shows
  c.destination = converted.destination;
  c.article = converted.article;
  // Without an empty line this is npos: the whole article is then taken as headers and the body
  // stays empty.
  std::size_t end = c.article.find("\n\n");
  std::string head = c.article.substr(0, end);
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t next = head.find('\n', start);
    // The cut at the empty line took the LF of the last header with it, so that line ends at the
    // end of the head.
    if (next == std::string::npos) next = head.size();
    c.headers.push_back(head.substr(start, next - start));
    start = next + 1;
  }
  // Skips both LF bytes. An article whose body is one empty line has three in a row, which leaves
  // "\n" as its body.
  if (end != std::string::npos) c.body = c.article.substr(end + 2);
  return c;
}

// The blanks around the origin text survive. The text between the colon and the parenthesis is "
// Some BBS ", which gives "Organization:  Some BBS " with two blanks in front and one behind; the
// tear line gives "X-Newsreader:  GoldED" in the same way.
const char* kTrailer =
    "--- GoldED\r"
    " * Origin: Some BBS (1:2/3)\r"
    "SEEN-BY: 240/1 99\r"
    "\x01PATH: 240/1\r";

TEST(EchomailToNews, WritesTheWholeArticle) {
  EchoSite site;
  site.gateway.settings.UseOrigin = 1;
  site.gateway.settings.UseMailLog = 1;
  // The MSGID kludge stands before the text and leaves no trace in the body, whereas the REPLY
  // kludge between two text lines leaves an empty line there. The serial 0e9aa002 becomes the left
  // part of the Message-ID, and the sender's host the right part.
  Converted c = Convert(site, Echo(std::string("AREA:ALT.TEST\r\x01MSGID: 2:240/1 0e9aa002\r") +
                                   "First line\r\x01REPLY: 2:240/5 1234\rLast line\r" + kTrailer));
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.bounceCode, 0);
  EXPECT_EQ(c.destination, "echo.writer@f1.n240.z2.fido.example.org");
  EXPECT_EQ(c.article,
            "Path: kelpie!f1.n240.z2!echo.writer\n"
            "From: echo.writer@f1.n240.z2.fido.example.org (Echo Writer)\n"
            "Newsgroups: alt.test\n"
            "Subject: Test article\n"
            "Message-ID: <0e9aa002@f1.n240.z2.fido.example.org>\n"
            "Date: Tue, 01 Dec 26 10:00:00 -0000\n"
            "Sender: news@f1.n240.z2.fido.example.org\n"
            "Reply-To: echo.writer@f1.n240.z2.fido.example.org\n"
            "X-Newsreader:  GoldED\n"
            "X-Mailer: kelpie 0.32 (OS/2 6.1) (Fidonet Gateway)\n"
            "Organization:  Some BBS \n"
            "\n"
            "First line\n"
            "\n"
            "Last line\n");
  EXPECT_EQ(site.gateway.stats.echomailGated, 1);
  ASSERT_EQ(site.gateway.records.mail.size(), 1u);
  EXPECT_EQ(site.gateway.records.mail[0].firstName, "f1.n240.z2");
  // The recorded count is the size of the finished article in bytes, headers included.
  EXPECT_EQ(site.gateway.records.mail[0].firstCount, static_cast<std::int32_t>(c.article.size()));
  const std::vector<std::string>& log = site.gateway.log.lines;
  EXPECT_NE(std::find(log.begin(), log.end(), "fido: Echo Writer (2:240/1.0) posted to alt.test"),
            log.end());
}

// The header lines that depend on the head, the sender and the settings.
TEST(EchomailToNews, HeaderTable) {
  // A case that leaves out from and node is sent by Echo Writer at node 1, who may post.
  struct Case {
    const char* name;
    std::string text;
    std::string from = "Echo Writer";
    int node = 1;
    bool useOrigin = false;
    bool useFullAddr = false;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"UseOrigin off: the Organization setting",
       std::string("AREA:ALT.TEST\rHi\r") + kTrailer,
       "Echo Writer",
       1,
       false,
       false,
       {"Organization: Kelpie Gateway", "X-Newsreader:  GoldED"},
       {}},
      {"Xx: no X-Newsreader, no X-Mailer",
       std::string("AREA:ALT.TEST\rXx:\rHi\r") + kTrailer,
       "Echo Writer",
       1,
       true,
       false,
       {"Path: kelpie!f1.n240.z2!echo.writer", "Sender: news@f1.n240.z2.fido.example.org",
        "Organization:  Some BBS "},
       {"X-Newsreader:", "X-Mailer:"}},
      {"no tear line: no X-Newsreader",
       "AREA:ALT.TEST\rHi\r",
       "Echo Writer",
       1,
       true,
       false,
       {"Organization: Kelpie Gateway", "X-Mailer: kelpie 0.32 (OS/2 6.1) (Fidonet Gateway)"},
       {"X-Newsreader:"}},
      {"Rt: lines make the Reply-To",
       "AREA:ALT.TEST\rRt: a@b.c\rRt: .d\rRt:x\rHi\r",
       "Echo Writer",
       1,
       false,
       false,
       {"Reply-To: a@b.c.d"},
       {}},
      {"a user without a host: two Path elements",
       "AREA:ALT.TEST\rHi\r",
       "Joe Smith",
       5,
       false,
       false,
       {"Path: kelpie!joe", "From: joe@fido.example.org (Joe Smith)"},
       {}},
      {"a user at Nodename: two Path elements",
       "AREA:ALT.TEST\rHi\r",
       "Joe Smith",
       5,
       false,
       true,
       {"Path: kelpie!joe", "From: joe@kelpie.fido.example.org (Joe Smith)"},
       {}},
      {"Cp: and To: are not control lines",
       "AREA:ALT.TEST\rCp: 437\rTo: x@y.z\rHi\r",
       "Echo Writer",
       1,
       false,
       false,
       {},
       {"To:"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EchoSite site;
    site.gateway.settings.UseOrigin = k.useOrigin;
    site.gateway.settings.UseFullAddr = k.useFullAddr;
    Netmail m = Echo(k.text);
    m.from = k.from;
    m.node = static_cast<std::int16_t>(k.node);
    Converted c = Convert(site, m);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.bounceCode, 0);
    for (const std::string& line : k.present) EXPECT_TRUE(c.Has(line)) << line << "\n" << c.article;
    for (const std::string& name : k.absent)
      EXPECT_FALSE(c.HasHeader(name)) << name << "\n" << c.article;
  }
  // The table looks at headers only. The body shows that the two lines differ: To: stays as text,
  // while the Cp: line does not reach the article.
  EchoSite site;
  Converted c = Convert(site, Echo("AREA:ALT.TEST\rCp: 437\rTo: x@y.z\rHi\r"));
  EXPECT_EQ(c.body, "To: x@y.z\nHi\n");
}

TEST(EchomailToNews, TheTrailerEndsTheBody) {
  struct Case {
    const char* name;
    std::string text;
    std::string body;
  };
  // Once a trailer line is met the body is over for good: "Two" after SEEN-BY is lost. When
  // nothing precedes the trailer the body is still one empty line, not zero bytes. A last line
  // without CR gets its LF like the others.
  const std::vector<Case> cases = {
      {"tear line", std::string("AREA:ALT.TEST\rOne\rTwo\r") + kTrailer, "One\nTwo\n"},
      {"SEEN-BY without a tear line", "AREA:ALT.TEST\rOne\rSEEN-BY: 240/1\rTwo\r", "One\n"},
      {"four dashes are body", "AREA:ALT.TEST\rOne\r----\rTwo\r", "One\n----\nTwo\n"},
      {"three dashes alone", "AREA:ALT.TEST\rOne\r---\rTwo\r", "One\n"},
      {"a body that is only the trailer", std::string("AREA:ALT.TEST\r") + kTrailer, "\n"},
      {"no CR before the NUL", "AREA:ALT.TEST\rOne\rTwo", "One\nTwo\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EchoSite site;
    Converted c = Convert(site, Echo(k.text));
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.body, k.body);
  }
  // The tear and origin of a body that is only the trailer still count.
  EchoSite site;
  site.gateway.settings.UseOrigin = 1;
  Converted c = Convert(site, Echo(std::string("AREA:ALT.TEST\r") + kTrailer));
  EXPECT_TRUE(c.Has("X-Newsreader:  GoldED")) << c.article;
  EXPECT_TRUE(c.Has("Organization:  Some BBS ")) << c.article;
}

TEST(EchomailToNews, FindOriginForms) {
  // The result is 1 when an origin line directly follows a tear line. The tear is reported even
  // when the result is 0, and it can be empty with result 1, because "---" alone is a tear line
  // too. Callers therefore can't use an empty tear as a sign that there was none.
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::string origin;
    std::string tear;
  };
  // The origin is cut at its last parenthesis, so " A (b) c (1:2/3)" keeps " A (b) c ". For the
  // length limit, 3 dashes and 76 of the 100 'y' bytes make up the 79 that are read. The NUL bytes
  // are added as single characters, because a NUL inside a plain literal would end the string
  // there; the "--- U" behind one must not replace the tear " T".
  const std::vector<Case> cases = {
      {"tear then origin", "Body\r--- GoldED\r * Origin: Some BBS (1:2/3)\rSEEN-BY: 1\r", 1,
       " Some BBS ", " GoldED"},
      {"origin without a parenthesis", "--- X\r * Origin: Plain\r", 1, " Plain", " X"},
      {"the last parenthesis cuts", "---\r * Origin: A (b) c (1:2/3)\r", 1, " A (b) c ", ""},
      {"origin keyword in another case", "---\r * ORIGIN: Loud (1:2/3)\r", 1, " Loud ", ""},
      {"origin not after a tear line", "--- T\rText\r * Origin: Lost (1:2/3)\r", 0, "", " T"},
      {"four dashes are no tear line", "---- T\r * Origin: Lost (1:2/3)\r", 0, "", ""},
      {"the last tear line counts", "--- A\rx\r--- B\r", 0, "", " B"},
      {"origin ended by the NUL", std::string("--- T\r * Origin: End (1:2/3)") + '\0' + "--- U\r",
       1, " End ", " T"},
      {"a NUL ends the search", std::string("x\r") + '\0' + "--- T\r * Origin: Past\r", 0, "", ""},
      {"lines are read to 79 bytes", "---" + std::string(100, 'y') + "\r", 0, "",
       std::string(76, 'y')},
      {"line feeds before a tear line are dropped", "x\r\n\n--- T\r\n * Origin: O (1:2/3)\r", 1,
       " O ", " T"},
      {"a line feed inside a plain line", "a\nb\r--- T\r * Origin: O\r", 1, " O", " T"},
      {"a NUL inside a plain line ends the text", std::string("ab\0c\r--- T\r", 7), 0, "", ""},
      {"a plain last line without CR", "x\r--- T\r * Origin: O\rtail", 1, " O", " T"},
      {"a plain line between tear and origin", "--- T\rplain\r * Origin: O\r", 0, "", " T"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The same from memory and from a stream.
    FileHandle file(std::tmpfile());
    ASSERT_TRUE(file);
    std::fwrite(k.text.data(), 1, k.text.size(), file.get());
    // The write left the position at the end of the file, and C also requires a repositioning
    // between writing to a stream and reading from it.
    std::rewind(file.get());
    LineReader fromMemory(k.text), fromFile(file.get());
    for (LineReader* text : {&fromMemory, &fromFile}) {
      // Filled beforehand so that a case expecting empty strings proves that FindOrigin clears its
      // outputs when it finds nothing.
      std::string origin = "stale", tear = "stale";
      EXPECT_EQ(FindOrigin(*text, origin, tear), k.result);
      EXPECT_EQ(origin, k.origin);
      EXPECT_EQ(tear, k.tear);
    }
  }
}

// A refused message still gives a written article; only the bounce code tells it apart, so the
// result is 0 in all these cases.
TEST(EchomailToNews, BounceCodes) {
  struct Case {
    const char* name;
    std::string text;
    int node;
    int bounceCode;
    std::string newsgroup;
  };
  // When both reasons apply, the missing right wins: node 13 writing to an unknown area gets 11,
  // not 10. The Newsgroups line of an area not gated to news shows the tag in lower case,
  // fido_only, and not the mapped name fido.only. The 47-character newsgroup is shown in full.
  const std::vector<Case> cases = {
      {"known area", "AREA:ALT.TEST\rHi\r", 1, 0, "alt.test"},
      {"lower-case keyword, tag case-blind", "area:Alt.Test\rHi\r", 1, 0, "alt.test"},
      {"unknown area: 10, the tag in lower case", "AREA:NO.SUCH.AREA\rHi\r", 1, 10, "no.such.area"},
      {"area not gated to news: 10", "AREA:FIDO_ONLY\rHi\r", 1, 10, "fido_only"},
      {"newsgroup without a dot: 10", "AREA:NODOT\rHi\r", 1, 10, "nodot"},
      {"newsgroup of 47 characters: 10", "AREA:LONG\rHi\r", 1, 10, "a." + std::string(45, 'x')},
      {"sender without A: 11", "AREA:ALT.TEST\rHi\r", 13, 11, "alt.test"},
      {"unknown area and sender without A: 11", "AREA:NOPE\rHi\r", 13, 11, "nope"},
      {"no AREA line: 10", "Hi\r", 1, 10, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EchoSite site;
    Netmail m = Echo(k.text);
    m.node = static_cast<std::int16_t>(k.node);
    Converted c = Convert(site, m);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.bounceCode, k.bounceCode);
    EXPECT_TRUE(c.Has("Newsgroups: " + k.newsgroup)) << c.article;
    EXPECT_EQ(c.destination, Format("echo.writer@f%d.n240.z2.fido.example.org", k.node));
  }
  // A newsgroup news can't carry is said at level 0.
  EchoSite site;
  (void)Convert(site, Echo("AREA:NODOT\rHi\r"));
  const std::vector<std::string>& log = site.gateway.log.lines;
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
    return l.starts_with("fido: newsgroup nodot of area NODOT ");
  }));
}

// Without a MSGID the left part of the Message-ID is a CRC-32, in hex without leading zeros, over
// subject, date and sender, each ended by LF. The date goes in as the packet spells it, with two
// blanks before the time, not as the Date header does.
TEST(EchomailToNews, MessageIdWithoutMsgidFoldsDateAndSender) {
  EchoSite site;
  Netmail first = Echo("AREA:ALT.TEST\rHi\r");
  Converted a = Convert(site, first);
  std::string key = first.subject + "\n01 Dec 26  10:00:00\n" + first.from + "\n";
  EXPECT_TRUE(a.Has(Format("Message-ID: <%x@f1.n240.z2.fido.example.org>", Crc32String(key))))
      << a.article;

  // Subject, date and text stay the same, so the sender alone must make the two IDs differ.
  Netmail other = first;
  other.from = "Other Writer";
  Converted b = Convert(site, other);
  auto messageId = [](const Converted& c) {
    return *std::find_if(c.headers.begin(), c.headers.end(),
                         [](const std::string& h) { return h.starts_with("Message-ID:"); });
  };
  EXPECT_NE(messageId(a), messageId(b));
}

TEST(EchomailToNews, ControlBytesFromThePacketStayInTheirHeaderLine) {
  EchoSite site;
  // Line feeds are planted in the AREA, Rt: and tear lines here, and in subject and sender below,
  // since each of these feeds a header line.
  Netmail m = Echo("AREA:ALT.TEST\n\rRt: a@b.c\nControl: cancel\rHi\r--- X\nApproved: me\r");
  m.subject = "Hi\nControl: rmgroup alt.test";
  m.from = "Evil\nApproved: x";
  Converted c = Convert(site, m);
  ASSERT_EQ(c.result, 0);
  // Convert splits the head at LF, so a line feed that got through would show up here as a header
  // of its own.
  for (const std::string& h : c.headers) {
    EXPECT_FALSE(h.starts_with("Control:")) << c.article;
    EXPECT_FALSE(h.starts_with("Approved:")) << c.article;
  }
  // In the subject the LF becomes a blank, and the words after it stay in the same line.
  EXPECT_TRUE(c.Has("Subject: Hi Control: rmgroup alt.test")) << c.article;
}

TEST(EchomailToNews, AShortHeaderGivesNoArticle) {
  EchoSite site;
  // A stored message starts with a header of 190 bytes, so 189 is the longest input that is still
  // too short.
  for (std::size_t size : {0, 100, 189}) {
    EchomailConversion converted = ConvertEchomail(site.gateway, std::string(size, 'x'), "e.msg");
    EXPECT_FALSE(converted.written);
    EXPECT_TRUE(converted.article.empty());
  }
  EXPECT_EQ(site.gateway.stats.echomailGated, 0);
  EXPECT_EQ(site.gateway.log.lines.back(), "fido: short header in e.msg");
}

// An echomail in the area's set (AreaCharset, no CHRS) becomes a UTF-8
// article with MIME fields and an encoded subject; a reply to a message the
// thread map knows gets In-Reply-To and References.
TEST(EchomailToNews, AreaCharsetTextBecomesUtf8AndARepliesThreadIsKept) {
  EchoSite site;
  // The pattern ALT.* covers ALT.TEST. The text carries no CHRS kludge, so this line alone says
  // that its bytes are CP866.
  ASSERT_TRUE(AddAreaCharsetLine(site.gateway.tables.charsets, " ALT.* CP866"));
  ThreadMap& threads = site.gateway.moduleState.Get<ThreadMap>();
  threads.loaded = true;
  threads.Remember(
      {0, ThreadOrigin::kInternet, "2:240/99.0 0000abcd", "q1@example.org", "<root@example.org>"});
  // The REPLY kludge spells the serial 0000ABCD and the map holds 0000abcd, so the lookup must
  // ignore case. Each CP866 letter becomes two bytes in UTF-8: the first byte of the subject,
  // 0x8f, appears as =D0=9F.
  Netmail m = Echo(std::string("AREA:ALT.TEST\r\x01MSGID: 2:240/1 0e9aa003\r"
                               "\x01REPLY: 2:240/99.0 0000ABCD\r\x8d\xae\xe0\xac\xa0\r") +
                   kTrailer);
  m.subject = "\x8f\xe0\xa8\xa2\xa5\xe2";
  Converted c = Convert(site, m);
  ASSERT_EQ(c.result, 0);
  EXPECT_TRUE(c.Has("Subject: =?UTF-8?Q?=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?=")) << c.article;
  EXPECT_TRUE(c.Has("In-Reply-To: <q1@example.org>")) << c.article;
  // References is the list stored with the message replied to, followed by that message's own ID.
  EXPECT_TRUE(c.Has("References: <root@example.org> <q1@example.org>")) << c.article;
  EXPECT_TRUE(c.Has("Content-Type: text/plain; charset=utf-8")) << c.article;
  EXPECT_TRUE(c.Has("Content-Transfer-Encoding: 8bit")) << c.article;
  EXPECT_EQ(c.body, "Норма\n");
  // Conversion also enters the new article in the map under its MSGID, which lets a later reply
  // continue the thread. The entry keeps messageId without angle brackets, but references with
  // them.
  const ThreadEntry* entry = threads.FindByMsgid("2:240/1 0e9aa003");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->messageId, "0e9aa003@f1.n240.z2.fido.example.org");
  EXPECT_EQ(entry->references, "<root@example.org> <q1@example.org>");
}

}  // namespace
}  // namespace kelpie
