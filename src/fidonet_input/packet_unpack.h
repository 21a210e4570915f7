// Inbound FidoNet mail: the archives named in the bundle list, the packets
// unpacked from them, and the stored messages split out of the packets.
//
// Work moves through four places, and each is emptied only after the next
// holds the work:
//
//   archive (a "#path" line of the bundle list, the Outbound setting)
//     -> packets (*.PKT in Tempdir/unarc, left there by the unpacker, or in
//        the spool root, put there by the FidoNet system)
//     -> stored messages in Tempdir ("netm%04x.msg" netmail,
//        "echo%04x.msg" echomail)
//     -> a mail file for DeliverMail, or an article for UnpackNewsFile
//        (an echomail that may not go to news goes back to its sender
//        through DeliverMail)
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
// A packet is split whole or not at all: its stored messages are written
// into Tempdir/split first, a "complete" mark is written there, the packet
// is removed, and then the messages are moved into Tempdir. A run killed
// before the mark leaves the packet, and the next run clears Tempdir/split
// and splits it again; one killed after it finishes the move (and removes
// the packet the mark names only when it is a packet of the spool root or
// of Tempdir/unarc). A packet is opened without following a link, checked
// to be a regular file of at most MaxPacketSize bytes and read through that
// one descriptor. A packet that is none, whose header is short, whose
// strings or text run past its end, that has no terminator, or whose
// password differs from PacketPassword is set aside as "<name>.bad" in the
// spool root (a name no run takes again, never over another file) with a
// level 0 line; the other packets go on.
#pragma once

#include <string>

namespace kelpie {

struct Gateway;

/// How splitting one packet ended.
enum class PacketOutcome {
  kSplit,     // every packed message is a stored message; the packet is gone
  kSetAside,  // refused (malformed or wrong password): renamed to *.bad
  kFailed,    // could not be read or written: the packet stays, and no
              // stored message of it is in Tempdir
};

/// Splits the packet into stored messages in Tempdir.
PacketOutcome SplitPacket(Gateway& gateway, const std::string& packetPath);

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
