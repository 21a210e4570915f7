/*
 * Checks how WriteBounce turns the message in a file into a delivery report in that same file. The
 * fixture gives the gateway fixed names, a Tempdir and a message; the tests call WriteBounce, read
 * the path back and compare. Dates can't be known beforehand, so ExpectedHead takes them from the
 * bounce itself once their form is checked. A successful call replaces the message, so a test that
 * calls again for the same mail must write it anew. A failed call must leave the file as it was
 * and log a line.
 */
#include "mail/bounce.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gateway.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

// The To: line names two addresses on purpose: the bounce quotes the line as one text, not address
// by address. The From: line has a display name, while the sender-refused text shows the bare
// address.
const std::string kMessage =
    "From alice Mon Dec 21 10:00:00 2026 remote from uunet\n"
    "From: Alice Example <alice@example.com>\n"
    "To: joe@fido.example.org, ann@fido.example.org\n"
    "Subject: Hello\n"
    "\n"
    "Hi there.\n";

// True when the text has the shape: "A" an upper-case letter, "a" a
// lower-case one, "9" a digit, "s" a sign, anything else itself.
bool HasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (shape[i]) {
      case 'A':
        if (c < 'A' || c > 'Z') return false;
        break;
      case 'a':
        if (c < 'a' || c > 'z') return false;
        break;
      case '9':
        if (c < '0' || c > '9') return false;
        break;
      case 's':
        if (c != '+' && c != '-') return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

class BounceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QuietGateway(gateway);
    gateway.settings.Domain = "fido.example.org";
    gateway.settings.Nodename = "kelpie";
    gateway.settings.Tempdir = dir / "temp";
    gateway.settings.MailerId = "kelpie-032-OS/2-61";
    gateway.settings.MailerName = "kelpie 0.32 (OS/2 6.1)";
    // Makes sure that Tempdir is there, since a bounce can't be written without it.
    WriteFile(dir / "temp/.keep", "");
    messagePath = dir / "spool/message";
    WriteFile(messagePath, kMessage);
  }

  // The bounce's head with its two date texts taken from the bounce itself
  // (after checking their forms).
  std::string ExpectedHead(const std::string& bounce, const std::string& messageId,
                           const std::string& subject, const std::string& to) {
    // The prefix is 13 characters with its two blanks, so the date text runs from offset 13 to the
    // first line feed, as in "Mon Dec 21 10:00:00 2026".
    const std::string fromPrefix = "From kelpie  ";
    std::string from = bounce.substr(fromPrefix.size(), bounce.find('\n') - fromPrefix.size());
    EXPECT_TRUE(HasShape(from, "Aaa Aaa 99 99:99:99 9999")) << from;
    std::size_t dateAt = bounce.find("\nDate: ");
    // The searched text is 7 characters long, and looking from dateAt + 1 skips the line feed it
    // starts with. With dateAt 100 and the next line feed at 136 the date is the 29 characters
    // from 107. A missing Date: line gives "?", which fails the shape check instead of making
    // substr throw.
    std::string date = dateAt == std::string::npos
                           ? "?"
                           : bounce.substr(dateAt + 7, bounce.find('\n', dateAt + 1) - dateAt - 7);
    EXPECT_TRUE(HasShape(date, "Aaa, 99 Aaa 99 99:99:99 s9999")) << date;
    // One date text is expected in three places, Received:, Date: and the "received at" line, so
    // these must agree to the second.
    return "From kelpie  " + from + "\n" +
           "Received: by kelpie.fido.example.org (kelpie-032-OS/2-61); " + date + "\n" +
           "Date: " + date + "\n" + "Message-ID: <" + messageId + "@kelpie.fido.example.org>\n" +
           "From: MAILER-DAEMON@kelpie.fido.example.org\n" + "Subject: " + subject + "\n" +
           "To: " + to + "\n" + "X-Mailer: kelpie 0.32 (OS/2 6.1)\n" + "\n" +
           "The original message was received at " + date + "\n" + "\n";
  }

  // Declared before the gateway, so it is destroyed after it.
  test::TempDir dir;
  Gateway gateway;
  std::string messagePath;
};

TEST_F(BounceTest, TextsOfTheReasonCodes) {
  const std::string addresses = "   ----- The following addresses had delivery problems -----\n";
  const std::string article = "   ----- The following article had delivery problems -----\n";
  struct Case {
    BounceReason reason;
    std::string section;
  };
  // The two article texts name no address. The last case is a code outside the named reasons: its
  // section is empty, yet the rest of the bounce is written as usual, with "ERROR:  507" from 7 +
  // 500.
  const Case cases[] = {
      {BounceReason::kRefused,
       addresses + "'joe@fido.example.org, ann@fido.example.org'  (unrecoverable error)\n"},
      {BounceReason::kUnknown,
       addresses + "'joe@fido.example.org, ann@fido.example.org'  (not found in routing tables)\n"},
      {BounceReason::kSenderRefused,
       "   ----- The following address had delivery problems -----\n'alice@example.com'  (access "
       "violation)\n"},
      {BounceReason::kNoArea, article + "      (table lookup error)\n"},
      {BounceReason::kPosterRefused, article + "      (access violation)\n"},
      {static_cast<BounceReason>(7), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    WriteFile(messagePath, kMessage);
    ASSERT_EQ(WriteBounce(gateway, c.reason, "alice@example.com", messagePath), Outcome::kDone);
    std::string bounce = ReadFile(messagePath);
    std::string expected = ExpectedHead(bounce, "f7d18982", "Hello", "alice@example.com") +
                           c.section + "\n" + "      ----- Transcript of session follows -----\n" +
                           "  ERROR:  " + std::to_string(static_cast<int>(c.reason) + 500) + "\n" +
                           "\n" + "   ----- Original message follows -----\n" + kMessage;
    EXPECT_EQ(bounce, expected);
    EXPECT_EQ(ListFiles(gateway.settings.Tempdir, "mail*"), std::vector<std::string>{});
  }
}

TEST_F(BounceTest, MessageWithoutSubject) {
  // With no Subject: the Message-ID is built from "0" and the subject stays empty; with no To: the
  // quoted address is an empty pair of quotes.
  const std::string message = "From: bob@example.com\n\nno subject here\n";
  WriteFile(messagePath, message);
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "bob@example.com", messagePath),
            Outcome::kDone);
  std::string bounce = ReadFile(messagePath);
  EXPECT_EQ(bounce.rfind(ExpectedHead(bounce, "0", "", "bob@example.com"), 0), 0u);
  EXPECT_NE(bounce.find("\n''  (not found in routing tables)\n"), std::string::npos);
}

TEST_F(BounceTest, QuotedCopyStopsAfterThePieceThatPassesLimitedSize) {
  gateway.settings.LimitedSize = 1500;
  std::string message = "From: alice@example.com\nSubject: Long\n\n";
  for (int i = 0; i < 40; ++i) message += std::string(60, static_cast<char>('a' + i % 26)) + "\n";
  // A line of 1200 bytes is copied in pieces of 510.
  message += std::string(1200, 'z') + "\n";
  WriteFile(messagePath, message);
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "alice@example.com", messagePath),
            Outcome::kDone);
  std::string bounce = ReadFile(messagePath);

  const std::string marker = "   ----- Original message follows -----\n";
  const std::string truncation = "\n   ----- Truncating message -----\n\n";
  std::size_t quoteStart = bounce.find(marker);
  ASSERT_NE(quoteStart, std::string::npos);
  quoteStart += marker.size();
  // Guards the unsigned subtractions below, which would wrap around on a bounce that is too short.
  ASSERT_GE(bounce.size(), quoteStart + truncation.size());
  ASSERT_EQ(bounce.substr(bounce.size() - truncation.size()), truncation);
  std::string quoted = bounce.substr(quoteStart, bounce.size() - truncation.size() - quoteStart);
  EXPECT_EQ(message.rfind(quoted, 0), 0u) << "the quote is the start of the message";
  // The last piece copied is a whole line of 61 bytes, and it took the
  // bounce past LimitedSize.
  std::size_t size = quoteStart + quoted.size();
  // The limit is tested after a piece is copied and counts the head as well: without its last 61
  // bytes the bounce was still within 1500, with them it is over.
  EXPECT_GT(size, 1500u);
  EXPECT_LE(size - 61, 1500u);
  EXPECT_EQ(quoted.back(), '\n');

  // With the head alone near the limit, the long line's first piece of 510
  // bytes is the last one copied.
  gateway.settings.LimitedSize = static_cast<std::int32_t>(quoteStart) + 10;
  WriteFile(messagePath, std::string(1200, 'z') + "\n");
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "alice@example.com", messagePath),
            Outcome::kDone);
  bounce = ReadFile(messagePath);
  std::string head = bounce.substr(0, bounce.find(marker) + marker.size());
  EXPECT_EQ(bounce, head + std::string(510, 'z') + truncation);
}

TEST_F(BounceTest, MessageShorterThanTheLimitIsQuotedWhole) {
  gateway.settings.LimitedSize = 100000;
  // The long line needs several pieces (9 of 510 bytes, then 411 with the line feed), and they
  // must join again without a byte added or lost.
  std::string message = kMessage + std::string(5000, 'x') + "\n";
  WriteFile(messagePath, message);
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kRefused, "alice@example.com", messagePath),
            Outcome::kDone);
  std::string bounce = ReadFile(messagePath);
  EXPECT_EQ(bounce.substr(bounce.size() - message.size()), message);
  EXPECT_EQ(bounce.find("Truncating"), std::string::npos);
}

TEST_F(BounceTest, SameSubjectGivesSameMessageId) {
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "alice@example.com", messagePath),
            Outcome::kDone);
  std::string first = ReadFile(messagePath);
  WriteFile(messagePath, kMessage);
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kRefused, "alice@example.com", messagePath),
            Outcome::kDone);
  std::string second = ReadFile(messagePath);
  // Two different reasons share this id, so the reason has no part in it.
  const std::string id = "\nMessage-ID: <f7d18982@kelpie.fido.example.org>\n";
  EXPECT_NE(first.find(id), std::string::npos);
  EXPECT_NE(second.find(id), std::string::npos);
}

TEST_F(BounceTest, FailuresLeaveTheMessage) {
  std::string missing = dir / "spool/none";
  EXPECT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "alice@example.com", missing),
            Outcome::kTryAgainLater);
  EXPECT_EQ(gateway.log.lines, std::vector<std::string>{"rmail: fail(open) " + missing});

  gateway.log.lines.clear();
  gateway.settings.Tempdir = dir / "no-such-dir";
  EXPECT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "alice@example.com", messagePath),
            Outcome::kTryAgainLater);
  EXPECT_EQ(ReadFile(messagePath), kMessage);
  ASSERT_EQ(gateway.log.lines.size(), 1u);
  // The / binds before the +, so the path is joined first. Just the start is compared, as the rest
  // of the file name varies.
  EXPECT_EQ(gateway.log.lines[0].rfind("rmail: fail(open) " + dir / "no-such-dir/mail", 0), 0u);
}

TEST_F(BounceTest, BounceNameDrawsOnTheSequence) {
  gateway.sequence.Set(0x40);
  ASSERT_EQ(WriteBounce(gateway, BounceReason::kUnknown, "alice@example.com", messagePath),
            Outcome::kDone);
  // From 0x40 to 0x41: one value for one bounce. The listings show that its temporary file is gone
  // and that nothing else was left beside the message.
  EXPECT_EQ(gateway.sequence.value(), 0x41);
  EXPECT_EQ(ListFiles(dir / "temp"), std::vector<std::string>{".keep"});
  EXPECT_EQ(ListFiles(dir / "spool"), std::vector<std::string>{"message"});
}

}  // namespace
}  // namespace kelpie
