// Inbound FidoNet mail: the archives named in the bundle list, the packets
// unpacked from them, and the stored messages split out of the packets.
//
// Work moves through four places, and each is emptied only after the next
// holds the work:
//
//   archive (a "#path" line of the bundle list, the Outbound setting)
//     -> packets (*.PKT in the spool root, left there by the unpacker)
//     -> stored messages in Tempdir ("netm%04x.msg" netmail,
//        "echo%04x.msg" echomail)
//     -> a mail file for DeliverMail, or an article for UnpackNewsFile
//        (an echomail that may not go to news goes back to its sender
//        through DeliverMail)
//
// The unpacker is the UnArc setting: the program, its arguments, a blank
// and the archive's path, started in the spool root without a shell. The
// packets of one archive are split before the next archive is unpacked, and
// packets already lying in the spool root before the first one, so no
// archive overwrites a packet of another. A line whose archive was unpacked
// leaves the bundle list; a line whose unpacker failed stays (logged), and
// the packets go on all the same; the list is removed once it holds no
// line.
//
// A packet is split whole or not at all: its stored messages are written
// into Tempdir/split first, a "complete" mark is written there, the packet
// is removed, and then the messages are moved into Tempdir. A run killed
// before the mark leaves the packet, and the next run clears Tempdir/split
// and splits it again; one killed after it finishes the move. A packet
// whose header is short, whose strings or text run past its end, that has
// no terminator, or whose password differs from PacketPassword is set aside
// as "<name>.bad" (a name no run takes again) with a level 0 line; the
// other packets go on.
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

/// Unpacks the bundle list's archives, splits the packets and gates the
/// stored messages. 1 when it ran to its end, 0 when there was no bundle
/// list, no packet, an unpacker failed or a packet was set aside or could
/// not be split. Stored messages left in Tempdir by an earlier run are
/// gated whenever there is a bundle list.
int ProcessInbound(Gateway& gateway);

}  // namespace kelpie
