// The check that a path a file of the gateway's own names (the undo
// journal, the mark of an unfinished split) lies inside the directories the
// configuration names, before anything is done to it.
//
// Such a file may be damaged (a bad disk, a hand edit, a half-restored
// backup); what it names is acted on only when this check holds. The check
// follows no link of the path's own: the directory holding the file,
// resolved to its real place, must be one of the directories (each
// resolved the same way) or lie below one, the last component must be a
// plain name (not empty, "." or ".."), and the file itself, where it exists,
// must be no symbolic link. A directory of the list that does not exist
// holds nothing.
#pragma once

#include <string>
#include <vector>

namespace kelpie {

/// True when `path` passes the check above for `directories`. A relative
/// path, and a relative directory, is taken from the working directory.
bool IsConfinedPath(const std::string& path, const std::vector<std::string>& directories);

}  // namespace kelpie
