// RFC 822 header parsing: keyword matching, the two value rules, the
// derived sender fields, the Newsgroups: split and the body position.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/dates.h"
#include "core/rfc_header.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "support/time_zone_guard.h"

namespace kelpie {
namespace {

using namespace test;

// Both numbers start at -1 so that a value never filled in cannot pass for 0, which is a real
// result for an empty text.
struct ParsedMail {
  MailHeader header;
  std::int32_t size = -1;
  long position = -1;
};

// The position is what the parser returns, while the size comes from a separate call on the same
// text. The clock is a fresh one, so the date means something only when the text has a Date: line.
ParsedMail ParseMailText(const std::string& text) {
  ParsedMail parsed;
  parsed.position = static_cast<long>(ParseMailHeader(Clock(), text, parsed.header));
  parsed.size = MailSize(text);
  return parsed;
}

// One header line and what it leaves in both fields; the field the line does not name must stay
// empty.
struct ValueCase {
  const char* line;
  const char* subject;
  const char* messageId;
};

TEST(MailHeaderTest, ValueRules) {
  const std::string longText(100, 'x');
  const std::vector<ValueCase> cases = {
      {"Subject: hello world", "hello world", ""},
      {"subject: lower", "lower", ""},
      {"SUBJECT: upper", "upper", ""},
      {"Subject:xy", "y", ""},  // the byte after the colon is skipped whatever it is
      {"Subject:", "", ""},
      {"Subject:    blanks", "blanks", ""},
      {"Subject: \ttab", "\ttab", ""},  // only blanks are skipped
      {" Subject: leading blank", "", ""},
      {"Subject without colon", "", ""},
      {"Subjects: other keyword", "", ""},
      {"Message-Id: <abc@example.com>", "", "abc@example.com"},
      {"Message-Id:  <abc@example.com>", "", " <abc@example.com"},
      {"Message-Id:<abc>", "", "abc"},
      {"MESSAGE-ID: <x@y> trailing", "", "x@y"},
      {"Message-Id: plain-id", "", "plain-id"},
      {"Message-Id:", "", ""},
  };
  for (const ValueCase& c : cases) {
    ParsedMail p = ParseMailText(std::string(c.line) + "\n\nbody\n");
    EXPECT_EQ(p.header.subject, c.subject) << c.line;
    EXPECT_EQ(p.header.messageId, c.messageId) << c.line;
  }

  // The cut to 79 bytes comes after the opening bracket is taken off: cutting "<xxx..." first
  // would leave only 78 x in the message id.
  ParsedMail longValues = ParseMailText("Subject: " + longText + "\nMessage-Id: <" + longText +
                                        ">\nTo: " + longText + "\n\nbody\n");
  EXPECT_EQ(longValues.header.subject, std::string(79, 'x'));
  EXPECT_EQ(longValues.header.messageId, std::string(79, 'x'));
  EXPECT_EQ(longValues.header.to, std::string(79, 'x'));
}

// A line that begins with a blank or a tab is neither joined to the field above it nor matched as
// a keyword. That is why To: ends at its comma and the tabbed Subject: does not replace "second".
TEST(MailHeaderTest, FieldsLastOccurrenceAndContinuations) {
  ParsedMail p = ParseMailText(
      "Received: from somewhere\n"
      "From: John Doe <john@example.com>\n"
      "To: joe@kelpie.fido.example.org,\n"
      "    ann@kelpie.fido.example.org\n"
      "Subject: first\n"
      "Subject: second\n"
      "\tSubject: continuation\n"
      "Reply-To: Replies <replies@example.com>\n"
      "X-Mailer: TestMail 1.0\n"
      "Message-Id: <id@example.com>\n"
      "\n"
      "Subject: in the body\n");
  const MailHeader& h = p.header;
  EXPECT_EQ(h.from, "John Doe <john@example.com>");
  EXPECT_EQ(h.fromAddress, "john@example.com");
  EXPECT_EQ(h.fromName, "John Doe");
  EXPECT_EQ(h.to, "joe@kelpie.fido.example.org,");
  EXPECT_EQ(h.subject, "second");
  // Reply-To: is reduced to its address when stored, whereas From: is kept whole and its address
  // and name go to fields of their own.
  EXPECT_EQ(h.replyTo, "replies@example.com");
  EXPECT_EQ(h.xMailer, "TestMail 1.0");
  EXPECT_EQ(h.messageId, "id@example.com");
}

TEST(MailHeaderTest, DateLineOrNow) {
  test::TimeZoneGuard tz(std::string("UTC0"));
  ParsedMail dated = ParseMailText("Date: Mon, 2 Jan 1995 15:04:05 GMT\n\nbody\n");
  // 15:04:05 UTC on 2 January 1995, in seconds since the start of 1970.
  EXPECT_EQ(dated.header.date, 789059045);

  // Without a Date: line the time comes from the clock passed in, so a set clock makes the
  // fallback exact.
  Clock clock;
  clock.Set(1104678245);
  MailHeader undated;
  (void)ParseMailHeader(clock, "Subject: no date\n\nbody\n", undated);
  EXPECT_EQ(undated.date, 1104678245);

  NewsHeader news;
  // A value left from before must be overwritten by the fallback, not taken for a date already
  // found.
  news.date = 1;
  ParseNewsHeader(clock, "Subject: no date\n\nbody\n", news);
  EXPECT_EQ(news.date, 1104678245);
}

// The position is the offset of the first body byte: ten bytes of "Subject: x" and two line feeds
// give 12, with CR LF 14. It is 0 when no body follows, so 0 does not mean that the body starts
// the text. The size counts the whole text, header included.
TEST(MailHeaderTest, BodyPositionAndSize) {
  struct Case {
    std::string text;
    long position;
  };
  const std::vector<Case> cases = {
      {"Subject: x\n\nbody\n", 12},
      {"Subject: x\r\n\r\nbody\r\n", 14},  // CR LF lines end the header too
      {"Subject: x\nFrom: a@b\n", 0},      // no empty line
      {"Subject: x\n\n", 0},               // nothing after the empty line
      {"", 0},
      {"\nbody only\n", 1},
  };
  for (const Case& c : cases) {
    ParsedMail p = ParseMailText(c.text);
    EXPECT_EQ(p.position, c.position) << c.text;
    EXPECT_EQ(p.size, static_cast<std::int32_t>(c.text.size())) << c.text;
  }
}

// The prefixes count towards the 2046 bytes: "X-Long: " is 8 bytes, so 2038 letters fill the first
// piece and the next one starts exactly at "Subject:".
TEST(MailHeaderTest, LongLinesAreReadInPiecesOf2046) {
  // The second piece of an over-long line counts as a line of its own.
  std::string longLine =
      "X-Long: " + std::string(2046 - 8, 'a') + "Subject: from the second piece\n";
  ParsedMail p = ParseMailText(longLine + "\nbody\n");
  EXPECT_EQ(p.header.subject, "from the second piece");
  // The body starts one byte past the long line, after the line feed of the empty line; reading in
  // pieces does not shift the offset.
  EXPECT_EQ(p.position, static_cast<long>(longLine.size() + 1));

  // A line of exactly 2046 bytes takes its line feed along and does not
  // end the header.
  std::string exact = "X-Exact: " + std::string(2046 - 9, 'b') + "\n";
  // Were the line feed left for the next read, it would look like an empty line, and "Subject:
  // after" would count as body.
  ParsedMail q = ParseMailText(exact + "Subject: after\n\nbody\n");
  EXPECT_EQ(q.header.subject, "after");
}

struct AddressCase {
  const char* from;
  const char* address;
  const char* name;
};

TEST(AddressTest, AddressAndPersonalNameForms) {
  const std::string longName(40, 'N');
  const std::string longAddress(70, 'a');
  const std::vector<AddressCase> cases = {
      {"John Doe <john@example.com>", "john@example.com", "John Doe"},
      {"john@example.com (John Doe)", "john@example.com", "John Doe"},
      {"\"John Doe\" <john@example.com>", "john@example.com", "John Doe"},
      {"john@example.com", "john@example.com", "john"},
      {"john", "john", "john"},
      {"<john@example.com>", "john@example.com", ""},
      {"(John Doe) john@example.com", "", "John Doe"},
      {"Joe <joe@example.com", "joe@example.com", "Joe"},
      {"joe@example.com (Joe", "joe@example.com", "Joe"},
      {"\"John Doe <j@example.com>", "j@example.com",
       "John Do"},  // no closing quote: last byte dropped
      {"\"Quoted\"@example.com", "\"Quoted\"@example.com", "Quoted"},
      {"  spaced  <s@example.com>", "s@example.com", "  spaced "},  // blanks are not trimmed
      {"", "", ""},
  };
  for (const AddressCase& c : cases) {
    std::string address, name;
    ExtractAddress(c.from, address);
    ExtractPersonalName(c.from, name);
    EXPECT_EQ(address, c.address) << c.from;
    EXPECT_EQ(name, c.name) << c.from;
  }

  // Names are cut at 35 bytes and addresses at 63. The address cut ignores the structure, so here
  // the @ and the domain are lost.
  std::string address, name;
  ExtractPersonalName(longName + " <x@example.com>", name);
  EXPECT_EQ(name, std::string(35, 'N'));
  ExtractAddress(longAddress + "@example.com", address);
  EXPECT_EQ(address, std::string(63, 'a'));

  // The input may be the output.
  std::string same = "Ann <ann@example.com>";
  // The result must not be cleared or written before the input has been read, or this call would
  // destroy its own source.
  ExtractAddress(same, same);
  EXPECT_EQ(same, "ann@example.com");
}

// The derived fields are taken from the stored From:, not from the full line. 75 letters and " <"
// make 77 bytes, so only "ab" of the address fits within the 79, and the name is then cut again to
// 35.
TEST(AddressTest, FromIsCutBeforeDerivation) {
  ParsedMail p = ParseMailText("From: " + std::string(75, 'X') + " <abc@example.com>\n\nbody\n");
  EXPECT_EQ(p.header.from.size(), 79u);
  EXPECT_EQ(p.header.fromAddress, "ab");
  EXPECT_EQ(p.header.fromName, std::string(35, 'X'));
}

// The length includes the empty line, so it is also the offset of the body. Unlike the mail
// parser, this one does not return 0 for want of an empty line: it counts up to the last line
// feed, 10 for "abcd\nefgh\n" and 5 for "abcd\nefgh".
TEST(NewsHeaderTest, HeaderLength) {
  struct Case {
    std::string text;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"abcd\n\nbody\n", 6},
      {"abcd\nefgh\n", 10},
      {"no line feed at all", 0},
      {"Subject: x\r\n\r\nbody\r\n", 14},  // a line of only a CR ends the header
      {"abcd\nefgh", 5},
      {"\nbody\n", 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    NewsHeader h;
    EXPECT_EQ(ParseNewsHeader(Clock(), c.text, h), c.length) << c.text;
  }
}

TEST(NewsHeaderTest, Fields) {
  NewsHeader h;
  ParseNewsHeader(Clock(),
                  "Path: bighub!uunet!news\n"
                  "From: ann@example.org (Ann Other)\n"
                  "Newsgroups: alt.test\n"
                  "Subject: Test\r\n"
                  "Message-ID: <m1@example.org>\n"
                  "References: <r1@example.org> <r2@example.org>\n"
                  "Organization: Example Org\n"
                  "X-Newsreader: tin\n"
                  "X-Mailer: mailer\n"
                  "Reply-To: Ann <reply@example.org>\n"
                  "\n"
                  "Subject: body\n"
                  "Subject: last line without feed",
                  h);
  EXPECT_EQ(h.path, "bighub!uunet!news");
  EXPECT_EQ(h.from, "ann@example.org (Ann Other)");
  EXPECT_EQ(h.fromAddress, "ann@example.org");
  EXPECT_EQ(h.fromName, "Ann Other");
  EXPECT_EQ(h.subject, "Test");  // a CR before the line feed belongs to the line end
  EXPECT_EQ(h.messageId, "m1@example.org");
  // Only the first id of the list is kept, without its brackets.
  EXPECT_EQ(h.references, "r1@example.org");
  EXPECT_EQ(h.organization, "Example Org");
  EXPECT_EQ(h.xNewsreader, "tin");
  EXPECT_EQ(h.xMailer, "mailer");
  EXPECT_EQ(h.replyTo, "reply@example.org");
  EXPECT_EQ(h.newsgroups[0], "alt.test");
  EXPECT_EQ(h.newsgroups[1], "");

  // A last line without a line feed is not read even while still in the header, so it cannot
  // replace the earlier subject.
  NewsHeader unterminated;
  ParseNewsHeader(Clock(), "Subject: seen\nSubject: not seen", unterminated);
  EXPECT_EQ(unterminated.subject, "seen");
}

TEST(NewsHeaderTest, NewsgroupsSplit) {
  // Returns every slot, empty ones too, so that a comparison also shows that nothing stands behind
  // the expected names.
  auto groups = [](const std::string& value) {
    NewsHeader h;
    ParseNewsHeader(Clock(), "Newsgroups: " + value + "\n\n", h);
    std::vector<std::string> names;
    for (const std::string& g : h.newsgroups) names.push_back(g);
    return names;
  };
  auto list = [](int from, int to) {
    std::string value;
    for (int i = from; i <= to; ++i)
      value += (value.empty() ? "" : ",") + ("group.n" + std::to_string(i));
    return value;
  };
  // Pads with empty strings to the sixteen slots that groups() returns.
  auto expected = [](std::vector<std::string> names) {
    names.resize(16);
    return names;
  };

  // Dropped pieces leave no gap; later names move up. "ab" and "misc", which have no dot, are
  // dropped, and a leading blank stays part of the name. The last two pieces test the length
  // limit: "x." with 44 letters is 46 bytes and is kept, with 45 it is 47 and is dropped whole,
  // not cut.
  std::vector<std::string> mixed = groups("alt.test,ab,misc,comp.lang.c, de.test,a.b,x." +
                                          std::string(44, 'y') + ",x." + std::string(45, 'y'));
  EXPECT_EQ(mixed,
            expected({"alt.test", "comp.lang.c", " de.test", "a.b", "x." + std::string(44, 'y')}));

  std::vector<std::string> twenty = groups(list(1, 20));
  std::vector<std::string> sixteen;
  for (int i = 1; i <= 16; ++i) sixteen.push_back("group.n" + std::to_string(i));
  EXPECT_EQ(twenty, sixteen);

  // After fifteen names only one more piece is looked at.
  std::vector<std::string> gap = groups(list(1, 15) + ",bad,group.late");
  // "bad" uses up that one look, so group.late is never reached and the sixteenth slot stays
  // empty.
  std::vector<std::string> fifteen(sixteen.begin(), sixteen.begin() + 15);
  EXPECT_EQ(gap, expected(fifteen));

  // The last Newsgroups: line wins.
  NewsHeader h;
  // The second line has fewer names than the first, so the empty second slot shows that the old
  // names are cleared and not merely overwritten from the front.
  ParseNewsHeader(Clock(), "Newsgroups: a.one,a.two,a.three\nNewsgroups: b.one\n\n", h);
  EXPECT_EQ(h.newsgroups[0], "b.one");
  EXPECT_EQ(h.newsgroups[1], "");
}

// Hostile articles: the parser stays inside the text and inside the field
// capacities (the sanitizer build checks the memory side).
TEST(NewsHeaderTest, HostileArticles) {
  // All 256 byte values, among them NUL, CR and line feed, so a value built from this is also
  // broken into several lines.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  std::string manyGroups = "Newsgroups: ";
  for (int i = 0; i < 5000; ++i) manyGroups += "a.b,";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no header", "just body\nlines\n"},
      {"100 KB header line", "Subject: " + std::string(100 * 1024, 'h') + "\n\nbody\n"},
      {"100 KB newsgroups line", manyGroups + "\n\n"},
      {"binary bytes",
       "From: " + binary + "\nNewsgroups: " + binary + "\nReferences: " + binary + "\n\n" + binary},
      {"no final newline", "Subject: s\nFrom: a@b"},
      {"keywords without values",
       "From:\nReply-To:\nMessage-Id:\nReferences:\nNewsgroups:\nDate:\n\n"},
      {"unterminated brackets", "From: \"<(\nReply-To: <(\"\nMessage-Id: <\nReferences: <<<\n\n"},
  };
  // Only the bounds are checked here, not what the fields contain.
  for (const auto& [what, text] : cases) {
    NewsHeader h;
    std::size_t length = ParseNewsHeader(Clock(), text, h);
    EXPECT_LE(length, text.size()) << what;
    for (const std::string* field : {&h.from, &h.subject, &h.replyTo, &h.messageId, &h.path,
                                     &h.references, &h.organization, &h.xMailer, &h.xNewsreader})
      EXPECT_LE(field->size(), 79u) << what;
    EXPECT_LE(h.fromAddress.size(), 63u) << what;
    EXPECT_LE(h.fromName.size(), 35u) << what;
    for (const std::string& group : h.newsgroups) EXPECT_LE(group.size(), 46u) << what;
  }
}

// The routing parse reads its fields as the whole parse does and leaves
// the others empty.
TEST(NewsHeaderTest, RoutingParseReadsTheRoutingFieldsAlike) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::vector<std::string> cases = {
      "Path: bighub!uunet!news\nFrom: ann@example.org (Ann)\nNewsgroups: alt.test,comp.misc\n"
      "Subject: Test\r\nMessage-ID: <m1@example.org>\nDate: Mon, 21 Dec 2026 09:00:00 +0100\n"
      "References: <r1@example.org>\n\nPath: body!line\n",
      "PATH:x!y\npath: second!path\nmessage-id:  < spaced@id >  \nnewsgroups: a.b, c.d,e\n\n",
      "Date: 31 Feb 99 25:61 EST\nMessage-Id: <" + std::string(100, 'i') + ">\n\n",
      "Path: " + binary + "\nNewsgroups: " + binary + "\nMessage-Id: " + binary + "\n\n",
      "Date:\nPath:\nNewsgroups:\nMessage-Id:\n\n",
      "Path: p!q\r\n\r\nNewsgroups: after.header\n",
      "Newsgroups: a.one\nNewsgroups: b.one\nPath: no final line feed",
      "",
  };
  // Both parses use the same set clock, so a text without a Date: line gives them equal dates and
  // the comparison does not depend on when each ran.
  Clock clock;
  clock.Set(1000);
  for (const std::string& text : cases) {
    NewsHeader whole, routing;
    EXPECT_EQ(ParseNewsRoutingHeader(clock, text, routing), ParseNewsHeader(clock, text, whole))
        << text;
    auto read = [](const NewsHeader& h) {
      // The tuple holds references into the header, which is enough because both headers outlive
      // the comparison. A field added to the routing parse belongs in this list; the fields in the
      // loop below must stay empty.
      return std::tie(h.date, h.messageId, h.messageIdKey, h.path, h.pathLines, h.newsgroups);
    };
    EXPECT_EQ(read(routing), read(whole)) << text;
    for (const std::string* field :
         {&routing.from, &routing.subject, &routing.replyTo, &routing.references,
          &routing.organization, &routing.fromAddress, &routing.fromName, &routing.xMailer,
          &routing.xNewsreader})
      EXPECT_TRUE(field->empty()) << text;
  }
}

}  // namespace
}  // namespace kelpie
