// Recipients are addresses, not arguments.
//
// A recipient ends up as a word of an "rmail" command line in an execute
// file that a neighbour's UUCP runs, and often through a shell there. An
// address that begins with "-" would be taken for an option (so would a
// bang-path element that begins with "-", at the site it reaches), and one that
// holds a blank, a control byte or a shell character would be split or
// interpreted: such a text is never written into an execute file. The shell
// characters are ; | & < > $ ` ' " ( ) and the backslash.
//
// A Cc list (the text of a netmail's "Cc:" line) is split into its
// addresses at commas, blanks and tabs; each address is checked alone, so a
// bad one is dropped and the others still go out. A CR or LF ends the list
// as it ends a line: what follows it is dropped whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpie {

/// True when the text may stand as a recipient word of an rmail command:
/// not empty, not beginning with "-", no blank, control byte or shell
/// character.
bool IsRecipientAddress(std::string_view address);

/// The addresses of a Cc list, split at commas, blanks and tabs.
struct RecipientList {
  /// The addresses that pass IsRecipientAddress, separated by single blanks.
  std::string accepted;
  /// The addresses that do not, in list order.
  std::vector<std::string> refused;
};
RecipientList SplitRecipientList(std::string_view list);

}  // namespace kelpie
