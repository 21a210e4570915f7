// The start of a run clears what a killed run left half-written.
#pragma once

namespace kelpie {

struct Gateway;

/// Removes the temporary files of the gateway's own making (a final name
/// followed by ".tmp", see platform/atomic_file.h) that a killed run left
/// behind: in the spool directory of every configured neighbour, in
/// Tempdir, InMail and InNews, those of the HomeDir files rewritten whole
/// (kHomeFileNames) and that of the bundle list (Outbound), but none the
/// undo journal still names (a file its last commit holds whose name was
/// taken by another file: DeferredSyncSet::StillToName); and the scratch
/// files of Tempdir a killed run left (kTempdirScratchNames: the copies made
/// for a decompressor and what it made of them, "comp%04x[.gz|.Z]", the mail
/// and articles converted from stored messages, "mail%04x.rfc",
/// "news%04x.rfc"; see core/scratch_names.h). Each removal is logged at
/// level 0: "kelpie: removed stale temporary file %s"; one that cannot be
/// removed: "kelpie: cannot remove stale temporary file %s".
void RemoveStaleTemporaries(Gateway& gateway);

}  // namespace kelpie
