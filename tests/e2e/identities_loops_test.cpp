// Who sent what, and where an article has been, through the real kelpie
// binary: what a FidoNet or news sender writes never makes the gateway take
// it for someone else, hand it a file, gate its own echomail back or feed
// an article to a site it has been at; and the gateway's own bytes (a
// relayed article, CR LF headers, batch heads, long paths) come out whole.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/fido_formats.h"
#include "core/text.h"
#include "support/packet_building.h"
#include "support/packet_reading.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

namespace fs = std::filesystem;
using namespace test;

// The gateway kelpie at 2:240/99 for the hub 2:240/1; uunet is the news
// and mail host (alias news.uunet.example), bighub takes alt.* and
// kelpie.*, lakeside alt.*; all fed in Batch mode. 2:240/13 is refused.
void WriteSite(const TempDir& site, const std::string& extra = "",
               const std::string& innews = "innews") {
  WriteFile(site / "kelpie.cfg",
            "Nodename kelpie\n"
            "Domain fido.example.org\n"
            "Spooldir spool\n"
            "Tempdir ../temp\n"
            "HomeDir ../home\n"
            "InNews ../" +
                innews +
                "\n"
                "InMail ../inmail\n"
                "NetmailDir ../netmail\n"
                "Attachdir ../attach\n"
                "Outbound ../bundles.lst\n"
                "Encoder ../bin/encode\n"
                "FakeNode 2:240/99\n"
                "ToNode 2:240/1\n"
                "Origin Kelpie test gateway (2:240/99)\n"
                "UseHPFS on\n"
                "UseRfcDupeCheck on\n"
                "UseNewsLog on\n"
                "MailHost uunet\n"
                "NewsHost uunet news.uunet.example\n"
                "System uunet\n"
                "System bighub\n"
                "System lakeside\n"
                "NewsBatch uunet - - Batch rnews\n"
                "NewsBatch bighub - - Batch rnews\n"
                "NewsBatch lakeside - - Batch rnews\n"
                "FidoAccess 2:240/13.* +T\n"
                "FidoAccess 2:240/*.* +A\n"
                "AutoSubscribe + kelpie.\n" +
                extra);
  // These lists decide who is fed: an alt.test article can go to both neighbours, a kelpie.* one
  // to bighub but not to lakeside.
  WriteFile(site / "bighub.exp", "alt.\nkelpie.\n");
  WriteFile(site / "lakeside.exp", "alt.\n");
  // alt.test has its area from the start, so the counts in the AutoSubscribe test include this
  // line.
  WriteFile(site / "home/newsrc.cfg", "alt.test\t+\t=\n");
  fs::create_directories(site / innews);
  for (const char* dir : {"temp", "inmail", "netmail", "attach", "bin", "spool/uunet",
                          "spool/bighub", "spool/lakeside"})
    fs::create_directories(site / dir);
  // The encoder works, so a file attach wrongly taken from a packet would show up as a "begin "
  // line in the mail.
  WriteFile(site / "bin/encode", "#!/bin/sh\nexec uuencode \"$1\" \"${1##*/}\" >\"$2\"\n");
  fs::permissions(site / "bin/encode", fs::perms::owner_all);
}

// What a run left for the neighbours and FidoNet.
struct Outputs {
  std::string log;
  std::vector<std::string> rmail;  // "C rmail ..." lines of the jobs for uunet
  std::string mail;                // the mails of those jobs
  std::string news;                // everything queued as news for uunet
  std::vector<int> netmailTo;      // the node of every netmail in InMail
  std::string netmail;             // their texts
};

// Sorts the D. files of uunet by what they hold. An execute file leads to its mail through its F
// line, so command and text are gathered together; news is recognised by its batch head.
Outputs Collect(const TempDir& site, const std::string& log) {
  Outputs out;
  out.log = log;
  const std::string uunet = site / "spool/uunet/";
  for (const std::string& name : ListFiles(uunet, "D.*")) {
    std::string text = ReadFile(uunet + name);
    if (name.starts_with("D.kelpie")) {
      // The newline in front ties the match to the start of a line, so the same letters inside
      // another line are not found.
      std::size_t c = text.find("\nC rmail ");
      std::size_t f = text.find("\nF ");
      // An execute file without an rmail command or without an F line, such as one for news, is
      // not counted as mail.
      if (c == std::string::npos || f == std::string::npos) continue;
      // c stands on the newline before the command. With c at 10 and the next newline at 22, the
      // result is the 11 characters from 11 on: "C rmail joe".
      out.rmail.push_back(text.substr(c + 1, text.find('\n', c + 1) - c - 1));
      // f + 3 skips the newline, the F and the blank; the rest of that line is the name of the
      // data file.
      out.mail += ReadFile(uunet + text.substr(f + 3, text.find('\n', f + 1) - f - 3));
    } else if (text.starts_with("#! rnews ")) {
      // The data file of a mail has no batch head and falls through both branches; its text was
      // already read by way of the execute file.
      out.news += text;
    }
  }
  for (const std::string& name : ListFiles(site / "inmail", "*.PKT")) {
    std::optional<ReadPacket> packet = ParsePacketBytes(ReadFile(site / ("inmail/" + name)));
    EXPECT_TRUE(packet) << name;
    if (!packet) continue;
    for (const ReadMessage& m : packet->messages) {
      // In a packed message header the type and the origin node take two bytes each, so the
      // destination node is the word at offset 4.
      out.netmailTo.push_back(WordAt(m.header, 4));
      out.netmail += m.text;
    }
  }
  return out;
}

std::string PacketHead() { return test::InboundPacketHeader(); }

// The tests fill this by position, as in {5, text, from, subject, attributes}, so the order of the
// fields matters. What is left out describes an ordinary sender at 2:240/5.
struct Message {
  int node = 5;  // of net 240
  std::string text;
  std::string from = "Joe Fido";
  std::string subject = "Hello";
  std::uint16_t attributes = 0;
};

// The message is addressed to the user "uucp"; the recipient on the Internet side comes from a To:
// line in the text.
std::string Packed(const Message& message) {
  return test::PackedBytes(
      {message.text, "uucp", message.from, message.subject, message.attributes, message.node});
}

// An echomail of ALT.TEST: the head lines, "Hello echo", then the trailer.
std::string Echo(const std::string& head, const std::string& trailer = "") {
  // A trailer passed in replaces the origin, SEEN-BY and PATH lines together, so it must bring
  // those it needs. The head lines must each end in CR.
  return "AREA:ALT.TEST\r" + head + "Hello echo\r--- GoldED\r" +
         (trailer.empty() ? " * Origin: BBS (2:240/5)\rSEEN-BY: 240/1\r\x01PATH: 240/5 1\r"
                          : trailer);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A packet in the spool root, gated by a FidoNet run.
Outputs RunPacket(const TempDir& site, const std::vector<Message>& messages,
                  const std::string& afterTerminator = "") {
  std::string packet = PacketHead();
  for (const Message& m : messages) packet += Packed(m);
  // Two zero bytes end a packet. They are built by count because a string literal would stop at
  // the first one. Whatever follows them is outside the packet proper.
  packet += std::string(2, '\0') + afterTerminator;
  WriteFile(site / "spool/0001.PKT", packet);
  WriteFile(site / "bundles.lst", "");
  RunResult run = RunKelpie(site.path(), {"-f", "-x1"});
  // The packet has to be gone after the run on each row, also when its messages were refused.
  EXPECT_FALSE(Exists(site / "spool/0001.PKT")) << run.err;
  return Collect(site, run.err);
}

TEST(IdentitiesAndLoops, WhatAFidoNetSenderClaims) {
  // check gets all that the run left behind, so a row can test for what must be absent as well as
  // for what must be there.
  struct Case {
    const char* name;
    std::vector<Message> messages;
    std::function<void(const Outputs&)> check;
    std::string afterTerminator = "";
  };
  const std::string toBob = "To: bob@example.net\rHi Bob\r";
  const std::vector<Case> cases = {
      {"a MSGID that would close the brackets",
       {{5, Echo("\x01MSGID: 2:240/5 victim@usenet.example>\r")},
        {5, "\x01MSGID: 2:240/5 a b<c>\r" + toBob}},
       [](const Outputs& o) {
         // Characters that could end the ID early are written as = and their hex code: @ becomes
         // =40 and > becomes =3E. The gateway adds its own @ and a domain built from the node,
         // f5.n240.z2.
         EXPECT_TRUE(Has(
             o.news, "\nMessage-ID: <victim=40usenet.example=3E@f5.n240.z2.fido.example.org>\n"))
             << o.news;
         // In the same way "a b<c>" becomes a=20b=3Cc=3E in the mail.
         EXPECT_TRUE(Has(o.mail, "\nMessage-ID: <a=20b=3Cc=3E@f5.n240.z2.fido.example.org>\n"))
             << o.mail;
       }},
      {"a refused node claiming an allowed one (netmail)",
       {{13, "\x01MSGID: 2:240/5 1234abcd\r" + toBob}},
       [](const Outputs& o) {
         // The access rule looks at the node in the message header, 13; the allowed address in the
         // MSGID does not help.
         EXPECT_TRUE(o.rmail.empty());
         EXPECT_TRUE(Has(o.log,
                         "fido: ACCESS ERROR: Joe Fido 2:240/13.0 (MSGID 2:240/5.0) - "
                         "bob@example.net"))
             << o.log;
         EXPECT_EQ(o.netmailTo, std::vector<int>{13});  // back to where it came from
       }},
      {"a refused node claiming an allowed one (echomail)",
       {{13, Echo("\x01MSGID: 2:240/5 1234abcd\r")}},
       [](const Outputs& o) {
         EXPECT_FALSE(Has(o.news, "Hello echo")) << o.news;
         EXPECT_TRUE(Has(o.log,
                         "fido: ACCESS ERROR: Joe Fido 2:240/13.0 (MSGID 2:240/5.0) - "
                         "alt.test"))
             << o.log;
         // The refusal of an echomail is reported by netmail to the node that sent it, as for a
         // netmail.
         EXPECT_EQ(o.netmailTo, std::vector<int>{13});
       }},
      {"an allowed node claiming a refused one",
       {{5, "\x01MSGID: 2:240/13 1234abcd\r" + toBob}},
       [](const Outputs& o) {
         // The reverse case: node 5 is allowed, but the refused address in its MSGID is enough to
         // stop the message.
         EXPECT_TRUE(o.rmail.empty());
         EXPECT_TRUE(Has(o.log, "fido: ACCESS ERROR: Joe Fido 2:240/5.0 (MSGID 2:240/13.0)"))
             << o.log;
         // The notice goes to node 5 from the header and not to 13, so a forged MSGID can't send
         // it to a third party.
         EXPECT_EQ(o.netmailTo, std::vector<int>{5});
       }},
      {"a MSGID of the node it came from",
       {{5, "\x01MSGID: 2:240/5 1234abcd\r" + toBob}},
       [](const Outputs& o) {
         // The counterpart to the rows above: with both addresses the same and allowed, the mail
         // goes out and nothing is returned.
         EXPECT_EQ(o.rmail, std::vector<std::string>{"C rmail bob@example.net"}) << o.log;
         EXPECT_TRUE(o.netmailTo.empty());
       }},
      {"a file attach from a packet",
       {{5, toBob, "Joe Fido", "report.txt", 0x0010}},
       [](const Outputs& o) {
         // The file name in the subject matches a file that is really in Attachdir, yet the mail
         // goes without it. The loop below also checks that the file is still there.
         EXPECT_EQ(o.rmail, std::vector<std::string>{"C rmail bob@example.net"}) << o.log;
         EXPECT_FALSE(Has(o.mail, "begin ")) << o.mail;
         EXPECT_TRUE(Has(o.log, "file attach bit of")) << o.log;
       }},
      {"a name that is no address part",
       {{5, toBob, "Control: cancel <v@x.example>"},
        {5, Echo(""), "Control: cancel <v@x.example>"}},
       [](const Outputs& o) {
         // The name is made fit for an address: lower case, blanks to dots, and : < @ > to
         // underscores. The original stays readable in the parentheses behind it.
         EXPECT_TRUE(Has(o.mail,
                         "\nFrom: control_.cancel._v_x.example_@f5.n240.z2.fido.example.org "
                         "(Control: cancel <v@x.example>)\n"))
             << o.mail;
         // The same cleaned form is used in the Path, where a raw blank or colon would break the
         // header.
         EXPECT_TRUE(Has(o.news, "\nPath: kelpie!f5.n240.z2!control_.cancel._v_x.example_\n"))
             << o.news;
       }},
      {"a bang path element that is an option",
       {{5, "To: uunet!-oQx\rHi\r"}},
       [](const Outputs& o) {
         // front() is evaluated only when the check fails, and then the list has an entry.
         EXPECT_TRUE(o.rmail.empty()) << o.rmail.front();
         EXPECT_EQ(o.netmailTo, std::vector<int>{5});  // returned: no recipient
       }},
      {"echomail whose PATH holds the gateway",
       {{5, Echo("", " * Origin: BBS (2:240/5)\rSEEN-BY: 240/1 99\r\x01PATH: 240/99 1\r")}},
       [](const Outputs& o) {
         // The PATH entry 240/99 carries no zone; it is matched with the gateway's 2:240/99.
         EXPECT_FALSE(Has(o.news, "Hello echo")) << o.news;
         EXPECT_TRUE(Has(o.log,
                         "is the gateway's own echomail (its PATH holds 2:240/99.0), not "
                         "gated"))
             << o.log;
         // The gateway's own echomail is dropped with a log line alone; no notice goes back to the
         // sender.
         EXPECT_TRUE(o.netmailTo.empty());
       }},
      {"echomail with the gateway's MSGID",
       {{5, Echo("\x01MSGID: 2:240/99.0 0badcafe\r")}},
       [](const Outputs& o) {
         EXPECT_FALSE(Has(o.news, "Hello echo")) << o.news;
         EXPECT_TRUE(Has(o.log, "(its MSGID is 2:240/99.0), not gated")) << o.log;
       }},
      {"echomail with the gateway's origin line",
       {{5, Echo("", " * Origin: Kelpie test gateway (2:240/99)\rSEEN-BY: 240/1\r")}},
       [](const Outputs& o) {
         // The trailer repeats the text of the Origin setting in WriteSite, address included.
         EXPECT_FALSE(Has(o.news, "Hello echo")) << o.news;
         EXPECT_TRUE(Has(o.log, "(its origin line is ours), not gated")) << o.log;
       }},
      {"echomail whose SEEN-BY lists the gateway",
       {{5, Echo("", " * Origin: BBS (2:240/5)\rSEEN-BY: 240/1 5 99\r\x01PATH: 240/5 1\r")}},
       [](const Outputs& o) {
         // SEEN-BY lists nodes an echomail was meant for and is no proof of origin, so this
         // message is gated, unlike the PATH row. In "240/1 5 99" the later numbers share the net
         // 240.
         EXPECT_TRUE(Has(o.news, "\n\nHello echo\n")) << o.news << o.log;
         EXPECT_FALSE(Has(o.log, "own echomail")) << o.log;
       }},
      {"bytes after the packet terminator",
       {{5, toBob}},
       [](const Outputs& o) {
         // The message before the terminator is still delivered; the five bytes of "junk!" are
         // reported and have no other effect.
         EXPECT_EQ(o.rmail, std::vector<std::string>{"C rmail bob@example.net"}) << o.log;
         EXPECT_TRUE(Has(o.log, "kelpie: packet 0001.PKT has 5 bytes after its terminator"))
             << o.log;
       },
       "junk!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site);
    // The file exists on each row, not just on the attach row, so its survival is checked for all
    // of them.
    WriteFile(site / "attach/report.txt", "the report\n");
    c.check(RunPacket(site, c.messages, c.afterTerminator));
    EXPECT_TRUE(Exists(site / "attach/report.txt"));
  }
}

// id goes in between the brackets as it is, so a test can pass one that holds a > itself. Lines in
// extra need their own line end, as the blank line before the body follows at once.
std::string Article(const std::string& path, const std::string& newsgroups, const std::string& id,
                    const std::string& extra = "", const std::string& body = "Hello.\n") {
  return "Path: " + path + "\nFrom: ann@example.com (Ann)\nNewsgroups: " + newsgroups +
         "\nSubject: test\nDate: " + Today() + "\nMessage-ID: <" + id + ">\n" + extra + "\n" + body;
}

// The number in each head is the article's size in bytes, and the next head follows right behind
// the article, so a wrong count would shift all that comes after it.
std::string Batch(const std::vector<std::string>& articles) {
  std::string batch;
  for (const std::string& article : articles)
    batch += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  return batch;
}

// All a neighbour was fed in the run.
std::string Fed(const TempDir& site, const std::string& system) {
  // Joins the neighbour's data files, leaving out names with N0 in them. An empty result is how
  // the tests below tell that an article was not passed on.
  std::string fed;
  for (const std::string& name : ListFiles(site / ("spool/" + system), "D." + system + "*"))
    if (!Has(name, "N0")) fed += ReadFile(site / ("spool/" + system + "/" + name));
  return fed;
}

std::vector<ReadMessage> AltTest(const TempDir& site, const std::string& innews = "innews") {
  // alt.test is the first area in newsrc.cfg and its echomail is expected in this packet. A
  // missing packet means no echomail and gives an empty list, while a damaged one fails the test.
  const std::string path = site / (innews + "/10000001.PKT");
  if (!Exists(path)) return {};
  std::optional<ReadPacket> packet = ParsePacketBytes(ReadFile(path));
  EXPECT_TRUE(packet);
  return packet ? packet->messages : std::vector<ReadMessage>{};
}

TEST(IdentitiesAndLoops, WhereAnArticleHasBeen) {
  // from decides whose spool directory the job is put in. check gets the site itself, since the
  // results lie in several neighbours' directories.
  struct Case {
    const char* name;
    std::string from;  // the neighbour whose job it is
    std::string data;
    std::function<void(const TempDir&, const std::string& log)> check;
  };
  const std::string relayed = Article("uunet!alice", "alt.test", "r@example.com");
  const std::vector<Case> cases = {
      {"neighbours in the Path", "uunet",
       Batch({Article("uunet!bighub!lakeside!x", "alt.test", "p@example.com")}),
       [](const TempDir& site, const std::string& log) {
         // Both neighbours are already in the Path, so neither is fed, but the article still
         // becomes echomail for FidoNet.
         EXPECT_EQ(Fed(site, "bighub"), "") << log;
         EXPECT_EQ(Fed(site, "lakeside"), "");
         EXPECT_EQ(AltTest(site).size(), 1u);
       }},
      {"the news host's alias in the Path", "bighub",
       Batch({Article("bighub!news.uunet.example!x", "alt.test", "a@example.com")}),
       [](const TempDir& site, const std::string& log) {
         // The Path holds only the second name from the NewsHost line, and that must count as
         // uunet. lakeside is not in it and gets the article, with kelpie! in front.
         EXPECT_EQ(Fed(site, "uunet"), "") << log;
         EXPECT_TRUE(Has(Fed(site, "lakeside"), "Path: kelpie!bighub!news.uunet.example!x\n"));
       }},
      {"two Path lines", "bighub",
       Batch({Article("bighub!bob", "alt.test", "two@example.com", "Path: lakeside!z\n")}),
       [](const TempDir& site, const std::string& log) {
         // The second Path line names lakeside, which is fed all the same because the first line
         // decides.
         EXPECT_EQ(Fed(site, "bighub"), "") << log;
         EXPECT_TRUE(Has(Fed(site, "lakeside"), "Path: kelpie!bighub!bob\n"));
         EXPECT_TRUE(
             Has(log, "rnews: article two@example.com has 2 Path: lines, the first is used"))
             << log;
       }},
      {"a relayed article keeps its own bytes", "uunet", Batch({relayed}),
       [&relayed](const TempDir& site, const std::string& log) {
         // substr(6) drops "Path: ", so the copy differs from the original by the inserted
         // "kelpie!" alone. That makes it seven bytes longer, and the batch head must show the new
         // size.
         std::string copy = "Path: kelpie!" + relayed.substr(6);
         EXPECT_EQ(Fed(site, "bighub"), "#! rnews " + std::to_string(copy.size()) + "\n" + copy)
             << log;
       }},
      {"an article with CR LF line ends", "uunet",
       "Path: uunet!alice\r\nFrom: ann@example.com (Ann)\r\nNewsgroups: alt.test\r\nSubject: CR "
       "LF\r\nDate: " +
           Today() + "\r\nMessage-ID: <crlf@example.com>\r\n\r\nHello.\r\n",
       [](const TempDir& site, const std::string& log) {
         // This job is a single article without a batch head. A CR left at the line ends would
         // turn up in the subject and the name compared below.
         std::vector<ReadMessage> echo = AltTest(site);
         ASSERT_EQ(echo.size(), 1u) << log;
         EXPECT_EQ(echo[0].subject, "CR LF");
         EXPECT_EQ(echo[0].fromUser, "Ann");
       }},
      {"a batch head without a length", "uunet", "#! rnews abc\n" + relayed,
       [](const TempDir& site, const std::string& log) {
         // Without a length the end of the article is unknown, so nothing is fed from the file.
         EXPECT_TRUE(
             Has(log, "is no news batch (a batch head \"#! rnews\" without a length), kept"))
             << log;
         EXPECT_EQ(Fed(site, "bighub"), "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir site;
    WriteSite(site);
    QueueNewsJob(site, c.from, "0001", c.data);
    RunResult run = RunKelpie(site.path(), {"-u", "-x1"});
    c.check(site, run.err);
  }
}

// A MSGID that reads like another article's Message-ID shadows nothing:
// the article gated from it and one whose Message-ID only begins like a
// real one leave the real article its place.
TEST(IdentitiesAndLoops, AChosenMessageIdShadowsNoArticle) {
  TempDir site;
  WriteSite(site);
  // The first run gates an echomail whose MSGID imitates the real article's ID, and leaves its
  // records in the site that the second run uses.
  Outputs gated = RunPacket(site, {{5, Echo("\x01MSGID: 2:240/5 victim@usenet.example>\r")}});
  ASSERT_TRUE(Has(gated.news, "Hello echo")) << gated.log;
  QueueNewsJob(site, "uunet", "0001",
               Batch({Article("uunet!x", "alt.test", "victim@usenet.example>@fido.example.org"),
                      Article("uunet!y", "alt.test", "victim@usenet.example")}));
  RunResult run = RunKelpie(site.path(), {"-u", "-x1"});
  EXPECT_FALSE(Has(run.err, "dupe")) << run.err;
  std::string fed = Fed(site, "bighub");
  // The line ends right after the >, so this can't be satisfied by the longer ID checked next.
  EXPECT_TRUE(Has(fed, "\nMessage-ID: <victim@usenet.example>\n")) << run.err;
  EXPECT_TRUE(Has(fed, "\nMessage-ID: <victim@usenet.example>@fido.example.org>\n")) << run.err;
}

// Only well-formed names get an area, a tag is never shared, and one run
// makes at most AutoSubscribeLimit areas.
TEST(IdentitiesAndLoops, AutoSubscribeMakesFewWellFormedAreas) {
  {
    TempDir site;
    WriteSite(site, "AutoSubscribeLimit 3\n");
    // With x or y added, both names are 36 characters long and share their first 35, from which
    // the area tag is made.
    const std::string base = "kelpie." + std::string(28, 'a');  // 35 characters
    QueueNewsJob(site, "uunet", "0001",
                 Batch({Article("uunet!x",
                                "kelpie.,kelpie..x," + base + "x," + base +
                                    "y,kelpie.one,kelpie.two,kelpie.three,kelpie.four",
                                "groups@example.com")}));
    RunResult run = RunKelpie(site.path(), {"-u", "-x1"});
    // "kelpie." and "kelpie..x" get no line because a part of the name is empty. The refused y
    // name uses up nothing of the limit: x, one and two make the three areas.
    EXPECT_EQ(
        ReadFile(site / "home/newsrc.cfg"),
        "alt.test\t+\t=\n" + base + "x\t+\t=\nkelpie.one\t\t\t\t+\t=\nkelpie.two\t\t\t\t+\t=\n")
        << run.err;
    EXPECT_TRUE(Has(run.err, "rnews: no area made for " + base + "y: its area tag " +
                                 ToUpperAscii(base) + " is taken by " + base + "x"))
        << run.err;
    // Both groups after the third area are refused, each with its own log line.
    EXPECT_TRUE(Has(run.err, "rnews: no area made for kelpie.three: AutoSubscribeLimit 3 reached"));
    EXPECT_TRUE(Has(run.err, "rnews: no area made for kelpie.four: AutoSubscribeLimit 3 reached"));
    EXPECT_EQ(ListFiles(site / "innews", "*.PKT").size(), 3u);
  }
  {
    // 60 new groups, the default limit: 50 areas.
    TempDir site;
    WriteSite(site);
    std::vector<std::string> articles;
    // Four articles of 15 groups show that the limit holds for the run and not for each article:
    // three of them make 45 areas, the fourth only 5 more. The names run from kelpie.gaa to
    // kelpie.gdo.
    for (int a = 0; a < 4; ++a) {
      std::string groups;
      for (int g = 0; g < 15; ++g)
        groups += std::string(groups.empty() ? "" : ",") + "kelpie.g" +
                  std::string(1, static_cast<char>('a' + a)) +
                  std::string(1, static_cast<char>('a' + g));
      articles.push_back(Article("uunet!x", groups, Format("many%d@example.com", a)));
    }
    QueueNewsJob(site, "uunet", "0001", Batch(articles));
    RunResult run = RunKelpie(site.path(), {"-u"});
    std::string newsrc = ReadFile(site / "home/newsrc.cfg");
    // 51 lines are the 50 new areas and the alt.test line from WriteSite.
    EXPECT_EQ(std::count(newsrc.begin(), newsrc.end(), '\n'), 51) << run.err;
    EXPECT_EQ(ListFiles(site / "innews", "*.PKT").size(), 50u);
    EXPECT_TRUE(Has(run.err, "AutoSubscribeLimit 50 reached"));
  }
}

// A news file given up leaves no statistics behind, and the log names the
// real cause: the retry counts its article once.
TEST(IdentitiesAndLoops, AGivenUpNewsFileLeavesNoStatistics) {
  TempDir site;
  WriteSite(site);
  // A directory takes the place of the file, so opening it for writing fails with the message
  // checked below.
  fs::create_directories(site / "spool/lakeside/NewsOut");  // the batch can't be written
  QueueNewsJob(site, "uunet", "0001", Batch({Article("uunet!x", "alt.test", "s@example.com")}));
  RunResult run = RunKelpie(site.path(), {"-u", "-x1"});
  // The job is kept for a later run under the name it came with.
  EXPECT_TRUE(Exists(site / "spool/uunet/X.uunetR0001")) << run.err;
  EXPECT_TRUE(Has(run.err, "Is a directory")) << run.err;
  EXPECT_FALSE(Has(run.err, "No such file or directory")) << run.err;
  EXPECT_EQ(ReadFile(site / "home/newsstat.stt"), "") << run.err;

  // With the obstacle gone, the same job can succeed on the second run.
  fs::remove(site / "spool/lakeside/NewsOut");
  run = RunKelpie(site.path(), {"-u"});
  EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetR0001")) << run.err;
  std::string stats = ReadFile(site / "home/newsstat.stt");
  // Had the failed run been counted too, there would be two lines here.
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1) << stats;
  // The echomail must be there once as well, with no second copy from the first attempt.
  EXPECT_EQ(AltTest(site).size(), 1u);
}

// Path settings are kept whole: an InNews longer than 63 characters is the
// directory named.
TEST(IdentitiesAndLoops, LongPathSettingsAreKeptWhole) {
  TempDir site;
  // WriteSite creates the directory under its full name of 100 characters, so a shortened setting
  // would point to one that does not exist.
  const std::string innews = std::string(100, 'n');
  WriteSite(site, "", innews);
  QueueNewsJob(site, "uunet", "0001", Batch({Article("uunet!x", "alt.test", "long@example.com")}));
  RunResult run = RunKelpie(site.path(), {"-u"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(AltTest(site, innews).size(), 1u) << run.err;
  // The job is done and not kept for another try.
  EXPECT_FALSE(Exists(site / "spool/uunet/X.uunetR0001"));
}

}  // namespace
}  // namespace kelpie
