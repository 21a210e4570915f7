#!/bin/sh
# System calls per mail on the mail road: a site whose neighbour bighub has
# queued N rmail jobs (default 2,000) for a FidoNet user, each giving one
# netmail packet, run by the real kelpie binary under `strace -c -f`.
# The run over an empty spool is subtracted, so the figure per mail leaves
# the start and the end of a run out.
#
#   bench/mail_road_syscalls.sh [kelpie binary] [jobs]
#
# The site lies under TMPDIR (default /tmp).
set -eu
. "$(dirname "$0")/site_config.sh"
kelpie=$(realpath "${1:-build/kelpie}")
jobs=${2:-2000}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelpie-strace-XXXXXX")
trap 'rm -rf "$work"' EXIT

site() {
  dir=$1 count=$2
  mkdir -p "$dir/spool/bighub" "$dir/spool/uunet" "$dir/temp" "$dir/home" "$dir/inmail" "$dir/innews"
  : > "$dir/home/newsrc.cfg"
  site_config_base > "$dir/kelpie.cfg"
  cat >> "$dir/kelpie.cfg" <<CFG
InNews ../innews
MailHost uunet
UseHPFS on
System uunet
System bighub
FidoUser joe Joe_Smith 2:240/5
CFG
  i=0
  while [ "$i" -lt "$count" ]; do
    n=$(printf '%05d' "$i")
    printf 'U uucp bighub\nF D.bighub%s\nI D.bighub%s\nC rmail joe\n' "$n" "$n" > "$dir/spool/bighub/X.bighub$n"
    printf 'From ann Mon Dec 21 09:00:00 2026 remote from bighub\nFrom: Ann <ann@bighub.example.com>\nTo: joe@fido.example.org\nSubject: mail %s\nDate: Mon, 21 Dec 2026 09:00:00 +0000\nMessage-ID: <%s@bighub.example.com>\n\nA line of text.\nAnother line.\n' "$n" "$n" > "$dir/spool/bighub/D.bighub$n"
    i=$((i + 1))
  done
}

calls() {
  (cd "$1" && TZ=UTC0 KELPIE_LOCKFILE="$1/lock" strace -c -f -o "$1/strace.txt" "$kelpie" -u > /dev/null 2>&1) || true
  awk '$NF == "total" { print $(NF-2) }' "$1/strace.txt"
}

site "$work/empty" 0
site "$work/busy" "$jobs"
base=$(calls "$work/empty")
busy=$(calls "$work/busy")
packets=$(ls "$work/busy/inmail" | wc -l)
cat "$work/busy/strace.txt"
echo "jobs: $jobs, packets: $packets, calls: $busy (empty spool: $base)"
awk -v b="$busy" -v e="$base" -v n="$jobs" 'BEGIN { printf "system calls per mail: %.1f\n", (b - e) / n }'
