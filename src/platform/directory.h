// The working directory.
#pragma once

#include <string>

namespace kelpie {

/// The current working directory, or an empty text when it cannot be read.
std::string CurrentDirectory();
/// chdir; true on success.
bool SetCurrentDirectory(const std::string& path);

}  // namespace kelpie
