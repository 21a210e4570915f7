// FidoNet control lines come only from the gateway.
//
// A FidoNet program reads some lines of a message text as control: a line
// that begins with the byte 0x01 (a kludge such as INTL, TOPT or FLAGS),
// "SEEN-BY:", "AREA:", a tear line and an origin line. Text that the gateway
// takes from outside (a mail body, an article) and writes into a FidoNet
// message passes through NeutraliseControlLines() first, so the only
// control lines in what the gateway writes are its own.
//
// Each such line keeps its text and changes one byte into a visible mark;
// the length of the text never changes:
//
//   0x01 at the start of a line   "@"             ^AINTL 1:2/3 ...  -> @INTL 1:2/3 ...
//   SEEN-BY:                      "-" -> "+"      SEEN+BY: 240/13
//   AREA:                         ":" -> "+"      AREA+NET.SEX
//   tear line: "---" and then     middle "-"      -+- Mailer 1.0
//     nothing or any byte but "-"   -> "+"
//   " * Origin:"                  "*" -> "+"      " + Origin: Somewhere"
//
// The keywords match without regard to case. A line starts at the start of
// the text and after every CR or LF: in a FidoNet text a CR ends a line, so a
// CR inside a mail line starts a line of its own there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelpie {

enum class ControlLine { kNone, kKludge, kSeenBy, kArea, kTear, kOrigin };

/// What a FidoNet program takes the line beginning at `line` for (`line`
/// may run on past the line's end: only its beginning is looked at).
ControlLine ClassifyControlLine(std::string_view line);

/// Neutralises, in place, every FidoNet control line of `text`.
void NeutraliseControlLines(char* text, std::size_t size);
void NeutraliseControlLines(std::string& text);

}  // namespace kelpie
