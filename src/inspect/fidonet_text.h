// The text of a FidoNet message as a sysop reads it: one line per CR-ended
// line, each marked with what a FidoNet program takes it for (kludge,
// SEEN-BY, AREA, tear and origin lines, or text).
#pragma once

#include <cstddef>
#include <string_view>

#include "inspect/inspection.h"

namespace kelpie {

/// Shows the message text `text` (without its NUL) line by line. `offset`
/// is where the text begins in the file.
void ShowFidonetText(std::string_view text, std::size_t offset, Inspection& inspection);

/// The names of the attribute bits set in `attributes` (FTS-0001).
std::string AttributeNames(std::uint16_t attributes);

}  // namespace kelpie
