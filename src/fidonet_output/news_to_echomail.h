// News articles to FidoNet echomail: one packed message (or several, when
// the article is larger than the area's size limit) appended to the echo
// area's packet in InNews, addressed to ToNode.
//
// Text of an unsplit article (each line ended by CR, ^A the byte 0x01):
//   AREA:{tag}
//   ^AMSGID: {FakeNode} {crc32(newsgroup + messageId), %08x}
//   ^AREPLY: {FakeNode} {crc32(newsgroup + references), %08x}  (References:)
//   ^AREPLYADDR {replyTo or fromAddress}
//   ^AREPLYTO {FakeNode} {ScanName}
//   ^ARFC.Message-ID: {messageId}
//   ^ARFC.X-Mailer: {xMailer}                                  (X-Mailer:)
//   Grp: {newsgroup}        one for every other newsgroup of the article
//   (empty line)
//   From: {From: value}
//   (empty line)
//   body lines
//   (empty line)
//   +++ {organization}
//   {TearLine}
//    * Origin: {Origin}
//   SEEN-BY: {FakeNode net/node}
//   ^APATH: {FakeNode net/node}
//
// A split article: a part begins every {size limit} bytes of the article,
// at the next line; parts 2 and up have "#{n} " before the subject and
// carry AREA, REPLY, REPLYADDR, REPLYTO and SPLIT lines only; every part
// ends with the tear, origin, SEEN-BY and PATH lines, the last one also
// with the "+++" line before them. The SPLIT line
//   ^ASPLIT: {date} @{net}/{node}     {serial %05d} {part %02d}/{parts %02d} +++++++++++
// announces the number of parts actually written; the serial differs
// between the split articles of one run.
//
// Body text reaches the packet through the gateway's control-line rule (no
// line of the article is read as a kludge, SEEN-BY, tear or origin line),
// and NUL bytes of the article are left out; an article without NUL bytes
// keeps its bytes. The messages are appended to the area packet so that a
// failure (or a crash) in the middle leaves the packet's earlier messages
// and its terminator as they were.
//
// The newsgroup-map lookups FindAreaByNewsgroup and FindNewsgroupByArea
// live with the map in core/area_map.h.
#pragma once

#include <string_view>

#include "core/outcome.h"

namespace kelpie {

struct Gateway;

/// Gates one article (header and body, LF line ends, any length; NUL bytes
/// are allowed) to the echo area of `newsgroup`. Does nothing (kDone) when
/// the newsgroup has no area or its area's flag is '-'. Counts the article
/// in newsGated. kDone when the area's packet holds the article whole,
/// kTryAgainLater when the packet could not be opened or written (logged at
/// level 0; the packet keeps its earlier messages), so the caller keeps its
/// input.
[[nodiscard]] Outcome ConvertArticleToEchomail(Gateway& gateway, std::string_view article,
                                               std::string_view newsgroup);

}  // namespace kelpie
