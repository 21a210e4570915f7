// Inbound FidoNet mail: the archives named in the bundle list, the packets
// unpacked from them, and the stored messages split out of the packets.
//
// Work moves through these places, and each is emptied only after the next
// holds the work:
//
//   archive (a "#path" line of the bundle list, the Outbound setting)
//     -> packets (*.PKT in Tempdir/unarc, left there by the unpacker, or in
//        the spool root, put there by the FidoNet system)
//     -> a mail for DeliverMail, or an article for the news hub (an
//        echomail that may not go to news goes back to its sender through
//        DeliverMail), each made in memory from a packed message
//     -> stored messages in Tempdir ("netm%04x.msg" netmail,
//        "echo%04x.msg" echomail) only for the messages that wait for a
//        later run or are set aside, and for every message of a packet whose
//        messages go one by one
//
// The unpacker is the UnArc setting: the program, its arguments, a blank
// and the archive's path, started without a shell in a fresh private
// directory, Tempdir/unarc (mode 0700), so that nothing an archive holds
// lands beside the spool's or the inbound's own files. Exit status 0 is
// success; only then are its packets taken: of what it left, only regular
// files with a plain name ending in ".PKT" (any case) of at most
// MaxPacketSize bytes; everything else (links, directories, other files)
// is removed and logged. The packets of one archive are split before the
// next archive is unpacked, and packets already lying in the spool root or
// in Tempdir/unarc before the first one. A line whose archive was unpacked
// leaves the bundle list; a line whose unpacker failed stays (logged) until
// it failed MaxFailedRuns runs in a row: then the archive is set aside as
// "<archive>.bad" with a level 0 line and the line goes. The list is
// removed once it holds no line. The mark Tempdir/unarc.mark names the
// archive being unpacked; a run stopped while it stands empties only
// Tempdir/unarc when the archive is still there.
//
// A packet is one unit of work: it is read whole, its packed messages are
// gated one after the other from memory, and the unit commits once (the
// outputs synced, the stored messages that wait named in Tempdir, the
// packet removed). A run killed before the commit leaves the packet, and
// the next run gates it again from its start; the journal puts back what the
// killed one wrote. When a message's work cannot be held, the unit is given
// up and the packet is split into stored messages in Tempdir instead (one
// unit: the messages take their names, and the packet goes, at its commit),
// which are gated one by one. A split directory Tempdir/split an older
// version left is finished (with its "complete" mark) or cleared.
// A packet is opened without following a link, checked
// to be a regular file of at most MaxPacketSize bytes and read through that
// one descriptor. A packet that is none, whose header is short, whose
// strings or text run past its end, that has no terminator, or whose
// password differs from PacketPassword is set aside as "<name>.bad" in the
// spool root (a name no run takes again, never over another file) with a
// level 0 line; the other packets go on.
#pragma once

#include <string>

#include "core/outcome.h"

namespace kelpie {

struct Gateway;

/// Splits the packet into stored messages in Tempdir. kDone: every packed
/// message is a stored message and the packet is gone; kSetAside: refused
/// (malformed or wrong password), renamed to *.bad; kTryAgainLater: it
/// could not be read or written, the packet stays and no stored message of
/// it is in Tempdir.
Outcome SplitPacket(Gateway& gateway, const std::string& packetPath);

/// How far ProcessInbound came.
enum class InboundEnd {
  kComplete,    // it ran to its end
  kIncomplete,  // no bundle list, no packet, an unpacker failed, or a
                // packet was set aside or could not be split
};
/// Unpacks the bundle list's archives, splits the packets and gates the
/// stored messages. The work an earlier run left (packets in the spool
/// root and in Tempdir/unarc, stored messages in Tempdir) is finished
/// whether or not there is a bundle list.
InboundEnd ProcessInbound(Gateway& gateway);

}  // namespace kelpie
