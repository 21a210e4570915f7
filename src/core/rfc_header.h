// Parsed RFC 822 headers of mail files and news articles.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/dates.h"
#include "core/mail_file.h"

namespace kelpie {

/// Text fields hold at most 79 characters; fromAddress at most 63 and
/// fromName at most 35.
struct MailHeader {
  std::int64_t date = 0;  // Date: converted by ParseRfcDate
  std::string from;
  std::string subject;
  std::string to;
  std::string messageId;  // without angle brackets
  std::string replyTo;    // address part, at most 63
  std::string fromAddress;
  std::string fromName;
  std::string xMailer;
  int receivedLines = 0;       // lines beginning with "Received:"
  bool hasReturnPath = false;  // a Return-Path: line was read
  std::string returnPath;      // its address part
};

struct NewsHeader {
  std::int64_t date = 0;
  std::string from;
  std::string subject;
  std::string replyTo;
  std::string messageId;
  /// The whole Message-ID as written, without its outer angle brackets and
  /// nothing cut: the key of the history.
  std::string messageIdKey;
  /// The value of the first Path: line, whole; `pathLines` counts them.
  std::string path;
  int pathLines = 0;
  std::string references;  // the first identifier, without angle brackets
  std::string organization;
  std::array<std::string, 16> newsgroups;  // each at most 46
  std::string fromAddress;
  std::string fromName;
  std::string xMailer;
  std::string xNewsreader;
};

/// Parses the header of a mail in memory into `header` and returns the
/// offset of the body: the first byte after the empty line that ends the
/// header, or 0 when nothing follows the header (the whole mail is then the
/// body). Lines are taken in pieces of at most 2046 bytes, each piece taken
/// as a line and cut at its first CR or LF. Every field is set: `date` is
/// the current time when the header has no Date: line.
std::size_t ParseMailHeader(const Clock& clock, std::string_view mail, MailHeader& header);
/// The size of a mail as a 32-bit count (saturated).
std::int32_t MailSize(std::string_view mail);
/// Parses the header of an article in memory; returns the offset of
/// the body (0 when the text has no line feed). A CR before a line feed
/// belongs to the line end (a line of only a CR ends the header); a last
/// line without a line feed is not read.
/// Every field is set: `date` is the current time when there is no Date:.
std::size_t ParseNewsHeader(const Clock& clock, std::string_view article, NewsHeader& header);
/// ParseNewsHeader for routing an article: only `date`, `messageId`,
/// `messageIdKey`, `path`, `pathLines` and `newsgroups` are read (by the
/// same rules); every other field stays empty.
std::size_t ParseNewsRoutingHeader(const Clock& clock, std::string_view article,
                                   NewsHeader& header);
/// The address part of an RFC 822 address text (at most 63 characters).
void ExtractAddress(std::string_view text, std::string& out);
/// The personal-name part of an RFC 822 address text (at most 35 characters).
void ExtractPersonalName(std::string_view text, std::string& out);

}  // namespace kelpie
