// kelpie-inspect: shows any file of a gateway site in a form a sysop can
// read, and names what is wrong with it.
#pragma once

#include <string>

#include "inspect/inspection.h"

namespace kelpie {

/// Reads the file, recognises its kind and inspects it. A file that cannot
/// be read is one problem.
Inspection InspectFile(const std::string& path);

/// The usage of kelpie-inspect -h.
std::string InspectUsageText();

}  // namespace kelpie
