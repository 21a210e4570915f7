#!/bin/sh
# Stored netmails of `kelpie -n`: a netmail directory of N messages
# (default 2,000) of about 2 KB, each to an RFC address through the mail
# host uunet, gated into rmail jobs and marked sent by the real kelpie
# binary. It prints the items per second of a plain run (the best of
# ROUNDS, default 3), then the system calls per message and the fsyncs per
# 1,000 messages of one run under `strace -c -f`; the run over an empty
# netmail directory is subtracted from the calls, so the figure per message
# leaves the start and the end of a run out (the fsyncs are the whole run's).
#
#   bench/stored_netmail.sh [kelpie binary] [messages] [rounds]
#
# The site lies under TMPDIR (default /tmp): TMPDIR=/dev/shm for tmpfs, a
# directory on the disk for the disk. KILLSENT=1 runs with KillSent on.
set -eu
. "$(dirname "$0")/site_config.sh"
kelpie=$(realpath "${1:-build/kelpie}")
messages=${2:-2000}
rounds=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelpie-nscan-XXXXXX")
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT

# The stored messages, written once and copied into each site.
mkdir -p "$work/messages"
python3 - "$work/messages" "$messages" <<'PY'
import struct, sys
out, count = sys.argv[1], int(sys.argv[2])
def field(text, size):
    return text.encode().ljust(size, b"\0")[:size]
body = "".join("Line %02d of a netmail that goes out through the gateway to the Internet.\r" % i
               for i in range(26))
for i in range(count):
    header = (field("Joe Fido", 36) + field("uucp", 36) + field("netmail %05d" % i, 72)
              + field("01 Dec 26  10:00:00", 20)
              # times read, dest node, orig node, cost, orig net, dest net,
              # four date words, reply to, attribute (private), next reply
              + struct.pack("<13H", 0, 99, 5, 0, 240, 240, 0, 0, 0, 0, 0, 1, 0))
    text = ("\x01INTL 2:240/99 2:240/5\r\x01MSGID: 2:240/5 %08x\r"
            "To: john%05d@example.com\r" % (i, i)) + body
    with open("%s/%05d.msg" % (out, i), "wb") as f:
        f.write(header + text.encode() + b"\0")
PY

site() {
  dir=$1 count=$2
  rm -rf "$dir"
  mkdir -p "$dir/spool/uunet" "$dir/temp" "$dir/home" "$dir/netmail" "$dir/inmail"
  : > "$dir/home/newsrc.cfg"
  site_config_base > "$dir/kelpie.cfg"
  cat >> "$dir/kelpie.cfg" <<CFG
NetmailDir ../netmail
MailHost uunet
UseHPFS
FidoAccess 2:240/*.* +A
System uunet
CFG
  if [ "${KILLSENT:-0}" = 1 ]; then echo "KillSent on" >> "$dir/kelpie.cfg"; fi
  if [ "$count" -gt 0 ]; then cp "$work/messages/"*.msg "$dir/netmail/"; fi
}

best=0
i=0
while [ "$i" -lt "$rounds" ]; do
  site "$work/timed" "$messages"
  sync
  start=$(date +%s.%N)
  (cd "$work/timed" && TZ=UTC0 KELPIE_LOCKFILE="$work/timed/lock" "$kelpie" -n > /dev/null 2>&1) || true
  end=$(date +%s.%N)
  jobs=$(grep -c " X\." "$work/timed/spool/uunet/C.uunet" || true)
  [ "$jobs" -eq "$messages" ] || echo "warning: $jobs jobs for $messages messages" >&2
  best=$(awk -v b="$best" -v s="$start" -v e="$end" -v n="$messages" \
    'BEGIN { r = n / (e - s); print (r > b ? r : b) }')
  i=$((i + 1))
done

calls() {
  (cd "$1" && TZ=UTC0 KELPIE_LOCKFILE="$1/lock" strace -c -f -o "$1/../strace-$2.txt" "$kelpie" -n > /dev/null 2>&1) || true
}
site "$work/empty" 0
site "$work/busy" "$messages"
calls "$work/empty" empty
calls "$work/busy" busy
cat "$work/strace-busy.txt"
total() { awk '$NF == "total" { print $(NF-2) }' "$1"; }
fsyncs() { awk '$NF == "fsync" || $NF == "fdatasync" || $NF == "syncfs" { s += $4 } END { print s + 0 }' "$1"; }
base=$(total "$work/strace-empty.txt")
busy=$(total "$work/strace-busy.txt")
syncs=$(fsyncs "$work/strace-busy.txt")
echo "messages: $messages, directory: ${TMPDIR:-/tmp}, KillSent: ${KILLSENT:-0}"
awk -v r="$best" 'BEGIN { printf "items/s (best of the rounds): %.0f\n", r }'
awk -v b="$busy" -v e="$base" -v n="$messages" \
  'BEGIN { printf "system calls per message: %.1f (run: %d, empty directory: %d)\n", (b - e) / n, b, e }'
awk -v s="$syncs" -v n="$messages" \
  'BEGIN { printf "fsyncs (fsync, fdatasync, syncfs) per 1,000 messages: %.1f (run: %d)\n", s * 1000 / n, s }'
