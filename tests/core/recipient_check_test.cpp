/*
 * Checks what happens to outside text before it becomes a mail recipient or a log line.
 * IsRecipientAddress judges one address, and SplitRecipientList applies such a check to each entry
 * of a list, sorting the entries into accepted and refused. EscapeControlBytes makes control bytes
 * visible, LogText also limits the length, and Log escapes the lines it writes. The last tests
 * read these lines back from the log's own list, which is filled because they set remember.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "core/log_text.h"
#include "core/recipient_check.h"

namespace kelpie {
namespace {

// A hyphen is refused only in front, where a program would take the address for an option: "a-b@c"
// passes and "-oQ/tmp/x@uunet" does not.
TEST(RecipientCheck, AddressesPassArgumentsAndShellTextDoNot) {
  for (const char* address :
       {"joe", "joe@uunet", "uunet!joe", "joe%host@relay", "Joe.Smith@f1.n2.z3.fidonet.org",
        "a-b@c", "joe+tag@x", "x@[1.2.3.4]"})
    EXPECT_TRUE(IsRecipientAddress(address)) << address;
  // The literal with the escape byte is split in two because "\x1bb" would be read as one longer
  // hex number.
  for (const char* address : {"",
                              "-oQ/tmp/x@uunet",
                              "-",
                              "a;id@uunet",
                              "`id`@uunet",
                              "a|b",
                              "a&b",
                              "a<b",
                              "a>b",
                              "$HOME@x",
                              "'a'@x",
                              "\"a\"@x",
                              "a(b)",
                              "a\\b",
                              "a b",
                              "a\tb",
                              "a\nb",
                              "a\rb",
                              "a\x1b"
                              "b",
                              "a\x7f"})
    EXPECT_FALSE(IsRecipientAddress(address)) << address;
}

// Blanks, tabs and commas separate addresses, and the accepted ones are joined by single blanks. A
// CR or LF ends the list instead: what follows is refused as one entry together with the line
// break, blanks included, so "C rmail evil@y" is not split into words. A line break with nothing
// behind it is not reported.
TEST(RecipientCheck, ACcListIsSplitAndEachAddressCheckedAlone) {
  struct Case {
    const char* list;
    const char* accepted;
    std::vector<std::string> refused;
  } cases[] = {
      {"", "", {}},
      {"a@x", "a@x", {}},
      {"a@x b@y", "a@x b@y", {}},
      {"a@x,b@y , c@z", "a@x b@y c@z", {}},
      {"a@x\tb@y", "a@x b@y", {}},
      {"  a@x  ", "a@x", {}},
      {"a@x -oQ/tmp/x@uunet b@y", "a@x b@y", {"-oQ/tmp/x@uunet"}},
      {"a;id@uunet,`id`@uunet", "", {"a;id@uunet", "`id`@uunet"}},
      {"a@x\x1b[2Jb@y", "", {"a@x\x1b[2Jb@y"}},
      {"a@x\nC rmail evil@y", "a@x", {"\nC rmail evil@y"}},
      {"a@x -b\rc@y", "a@x", {"-b", "\rc@y"}},
      {"a@x\r\n", "a@x", {}},
  };
  for (const Case& c : cases) {
    RecipientList list = SplitRecipientList(c.list);
    EXPECT_EQ(list.accepted, c.accepted) << c.list;
    EXPECT_EQ(list.refused, c.refused) << c.list;
  }
}

// The limit of 200 applies to the escaped text, and the three dots come on top of it. Bytes from
// 0x80 up are left as they are.
TEST(LogText, ControlBytesAreEscapedAndLongTextsCut) {
  EXPECT_EQ(EscapeControlBytes("a\x1b[2Jb\nc\x7f"), "a\\x1b[2Jb\\x0ac\\x7f");
  EXPECT_EQ(EscapeControlBytes("plain \x80\xff"), "plain \x80\xff");
  EXPECT_EQ(LogText("short"), "short");
  EXPECT_EQ(LogText(std::string(200, 'a')), std::string(200, 'a'));
  EXPECT_EQ(LogText(std::string(201, 'a')), std::string(200, 'a') + "...");
  EXPECT_EQ(LogText(std::string(40000, 'a')), std::string(200, 'a') + "...");
  // An escape is never cut in two.
  EXPECT_EQ(LogText(std::string(198, 'a') + "\x1b" + "b"), std::string(198, 'a') + "...");
  // An escape takes four characters, so 196 + 4 fits exactly. In the case above, 198 + 4 would be
  // 202, and the whole escape is left out.
  EXPECT_EQ(LogText(std::string(196, 'a') + "\x1b"), std::string(196, 'a') + "\\x1b");
  // The 100 line feeds would become 400 characters; 50 whole escapes fill the 200.
  EXPECT_EQ(LogText(std::string(100, '\n')).size(), 200u + 3u);
}

}  // namespace
}  // namespace kelpie

namespace kelpie {
namespace {

// Leading line feeds stay only when they stand in the format itself. A line feed that comes in
// through an argument is escaped, so outside text cannot begin a log line of its own.
TEST(LogText, TheLogWriterEscapesControlBytesButKeepsItsOwnLeadingLineFeeds) {
  Log log;
  log.toStandardError = false;
  log.remember = true;
  log(0, "rmail: %s", "joe\nuuxqt: (exec) forged\x1b[2J");
  log(0, "\n%s - kelpie - up", "Banner");
  log(0, "\nProcessed %s", "x\ny");
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "rmail: joe\\x0auuxqt: (exec) forged\\x1b[2J");
  EXPECT_EQ(log.lines[1], "\nBanner - kelpie - up");
  EXPECT_EQ(log.lines[2], "\nProcessed x\\x0ay");
}

// A finished line is written as "%s" writes it: escaped, up to its NUL, its
// leading line feeds escaped too, and only up to the debug level.
TEST(LogText, AFinishedLineIsWrittenAsPercentSWritesIt) {
  Log formatted;
  Log finished;
  // Both logs get the same settings, so a difference in their lines can come only from the way of
  // writing.
  for (Log* log : {&formatted, &finished}) {
    log->toStandardError = false;
    log->remember = true;
  }
  const std::string texts[] = {"fido: Ann (2:240/1.0) posted to alt.test", "\nfido: x\x1b[2J\ty",
                               std::string("cut\0here", 8), "", "\x7f"};
  for (const std::string& text : texts) {
    // Passing c_str() ends the text at its NUL, and Line has to stop there by itself although it
    // gets the full string.
    formatted(0, "%s", text.c_str());
    finished.Line(0, text);
  }
  finished.Line(1, "hidden");
  // Comparing the whole lists also shows that the line at level 1 was not kept, as it would be one
  // entry too many.
  EXPECT_EQ(finished.lines, formatted.lines);
  EXPECT_EQ(finished.lines[1], "\\x0afido: x\\x1b[2J\\x09y");
  EXPECT_EQ(finished.lines[2], "cut");
}

}  // namespace
}  // namespace kelpie
