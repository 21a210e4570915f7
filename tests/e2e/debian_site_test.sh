#!/usr/bin/env bash
# A whole Debian site with the real programs: two Taylor UUCP systems with
# private configurations (-I) and spools, their uucicos talking over a
# loopback TCP port; the gateway "gw" runs kelpie with kelpie-rmail and
# kelpie-rnews behind its uuxqt and the Uux setting for its outgoing jobs;
# crashmail is the FidoNet tosser; the neighbour "nb" records its rmail and
# feeds news from and to a private INN (inn2) on a loopback port.
#
#   debian_site_test.sh BUILD_DIR
#
# Exit 77 (skipped) only when a program it needs cannot run here.
set -euo pipefail
build="$(cd "$1" && pwd)"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; show_logs >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root: Taylor UUCP runs setuid uucp with private configurations, INN as user news"
for tool in /usr/sbin/uucico /usr/bin/uux /usr/sbin/uuxqt; do
  [ -x "$tool" ] || skip "Taylor UUCP is not installed ($tool; Debian package uucp)"
done
command -v crashmail >/dev/null && command -v crashwrite >/dev/null || skip "crashmail is not installed"
command -v zip >/dev/null && command -v unzip >/dev/null || skip "zip/unzip are not installed"
id uucp >/dev/null 2>&1 || skip "no user uucp"

work="$(mktemp -d "${TMPDIR:-/tmp}/kelpie-debian-site.XXXXXX")"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KELPIE_KEEP_TEST_DIR:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
show_logs() {
  for log in "$work"/gw/Log "$work"/nb/Log "$work"/site/kelpie.log "$work"/fido/crashmail.log "$work"/kelpie.out; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  return 0
}

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"

# --- the two Taylor UUCP systems
for sys in gw nb; do
  mkdir -p "$work/$sys"/{spool,pub,lock,bin}
  cat >"$work/$sys/config" <<EOF
nodename $sys
spool $work/$sys/spool
pubdir $work/$sys/pub
lockdir $work/$sys/lock
logfile $work/$sys/Log
statfile $work/$sys/Stats
debugfile $work/$sys/Debug
sysfile $work/$sys/sys
portfile $work/$sys/port
passwdfile $work/$sys/passwd
EOF
done
printf 'port tcpin\ntype tcp\nservice %s\n' "$port" >"$work/gw/port"
printf 'port tcpout\ntype tcp\nservice %s\n' "$port" >"$work/nb/port"
echo "nb secret" >"$work/gw/passwd"
cat >"$work/gw/sys" <<EOF
system nb
called-login nb
commands rmail rnews
command-path $work/gw/bin
protocol t
EOF
cat >"$work/nb/sys" <<EOF
system gw
time any
port tcpout
address 127.0.0.1
call-login nb
call-password secret
commands rmail rnews
command-path $work/nb/bin
protocol t
EOF
# uuxqt runs a command with nothing but command-path to find programs: the
# site's programs are named with their whole paths.
cat >"$work/gw/bin/rmail" <<EOF
#!/bin/sh
exec $build/kelpie-rmail -c $work/site "\$@"
EOF
cat >"$work/gw/bin/rnews" <<EOF
#!/bin/sh
exec $build/kelpie-rnews -c $work/site "\$@"
EOF
# The neighbour's rmail: a stand-in that records its arguments and input.
cat >"$work/nb/bin/rmail" <<EOF
#!/bin/sh
{ echo "rmail \$*"; /bin/cat; } >$work/nb/rmail.\$\$.tmp && /bin/mv $work/nb/rmail.\$\$.tmp $work/nb/rmail.\$\$.out
EOF
cat >"$work/nb/bin/rnews" <<EOF
#!/bin/sh
/bin/cat >$work/nb/rnews.\$\$.tmp && /bin/mv $work/nb/rnews.\$\$.tmp $work/nb/rnews.\$\$.out
EOF
chmod 755 "$work"/gw/bin/* "$work"/nb/bin/*

# --- the FidoNet side: crashmail is the node 2:240/1, the gateway 2:240/99
fido="$work/fido"
mkdir -p "$fido"/{inbound,mailer-inbound,outbound,tmp,pkt,netmail,bad,ALT.TEST}
cat >"$fido/crashmail.prefs" <<EOF
SYSOP "Test Sysop"
LOGFILE "$fido/crashmail.log"
LOGLEVEL 5
DUPEFILE "$fido/dupes" 200
DUPEMODE IGNORE
DEFAULTZONE 2
INBOUND "$fido/inbound"
OUTBOUND "$fido/outbound"
TEMPDIR "$fido/tmp"
CREATEPKTDIR "$fido/tmp"
PACKETDIR "$fido/pkt"
STATSFILE "$fido/stats"
NOROUTE
AKA 2:240/1.0
DOMAIN "FidoNet"
NODE 2:240/99.0 "" "SECRET"
NETMAIL "NETMAIL" 2:240/1.0 MSG "$fido/netmail"
AREA "BAD" 2:240/1.0 MSG "$fido/bad"
AREA "ALT.TEST" 2:240/1.0 MSG "$fido/ALT.TEST"
EXPORT 2:240/99.0
EOF

# --- the gateway's site
site="$work/site"
mkdir -p "$site"/{spool/nb,temp,home}
cat >"$site/kelpie.cfg" <<EOF
Nodename gw
Domain fido.example.org
FakeNode 2:240/99
ToNode 2:240/1
PacketPassword SECRET
Spooldir $site/spool
Tempdir $site/temp
HomeDir $site/home
InMail $fido/inbound
InNews $fido/inbound
NetmailDir $fido/netmail
Outbound $site/bundles.lst
UnArc unzip -o -j -qq
UseHPFS on
MailHost nb
NewsHost nb
System nb
NewsBatch nb - - Batch rnews ""
Uux /usr/bin/uux -I $work/gw/config
UserFlags +A
NodeFlags +A
FidoUser joe Joe_Smith 2:240/5
FidoAccess 2:240/*.* +A
EOF
printf 'alt.test\t+\tALT.TEST\n' >"$site/home/newsrc.cfg"
chown -R uucp:uucp "$work/gw" "$work/nb" "$site/spool"
chmod -R a+rwX "$work"

export TZ=UTC0 KELPIE_LOCKFILE="$work/kelpie.lock"
kelpie() { "$build/kelpie" -c "$site" "$@" >>"$work/kelpie.out" 2>&1 || true; }
as_uucp_uux() { /usr/bin/uux -I "$work/nb/config" "$@"; }

# --- a mail from nb's user alice to the FidoNet user joe, queued by uux
printf 'From alice Fri Dec 25 10:00:00 2026 remote from nb\nFrom: alice@nb\nTo: joe@fido.example.org\nSubject: over uucico\nMessage-ID: <uucico-1@nb>\n\nHello Joe, through Taylor UUCP.\n' |
  as_uucp_uux -p -r -a alice 'gw!rmail' '(joe@fido.example.org)' || fail "uux on nb"

# --- a news batch from nb (what INN's batcher hands uux)
article() {  # message-id, newsgroup, body
  printf 'Path: nb!alice\nFrom: alice@nb (Alice)\nNewsgroups: %s\nSubject: news over uucico\nDate: Fri, 25 Dec 2026 10:00:00 +0000\nMessage-ID: <%s>\n\n%s\n' "$2" "$1" "$3"
}
article uucico-news-1@nb alt.test "Hello group, through Taylor UUCP." >"$work/article"
{ printf '#! rnews %d\n' "$(wc -c <"$work/article")"; cat "$work/article"; } >"$work/batch"
as_uucp_uux -p -r -z 'gw!rnews' <"$work/batch" || fail "uux of the batch on nb"

# --- a netmail from joe to bob@nb, as the node's message editor stores it
# in the netmail area that kelpie -n scans (190-byte header, CR lines, NUL)
python3 - "$fido/netmail/1.msg" <<'EOF'
import struct, sys
def field(text, width):
    data = text.encode("latin-1")[: width - 1]
    return data + b"\0" * (width - len(data))
header = (field("Joe Smith", 36) + field("uucp", 36) + field("to uucp", 72)
          + field("25 Dec 26  10:00:00", 20)
          + struct.pack("<10h", 0, 99, 5, 0, 240, 240, 2, 2, 0, 0) + struct.pack("<hHh", 0, 1, 0))
text = "\x01MSGID: 2:240/5 5f3a2c09\rTo: bob@nb\r\rHello Bob, from FidoNet.\r"
open(sys.argv[1], "wb").write(header + text.encode("latin-1") + b"\0")
EOF
kelpie -n
# uux has the mail: a command file for nb in the gateway's Taylor spool.
ls "$work/gw/spool/nb/C./"* >/dev/null 2>&1 || fail "kelpie -n queued nothing with uux"

# --- an echomail from the FidoNet side: a bundle as the mailer (binkd)
# leaves it in its inbound, named in the bundle list for kelpie -f
printf 'Hello group, from FidoNet.\r' >"$work/echo.txt"
crashwrite FROMNAME "Joe Smith" FROMADDR 2:240/5 TONAME All AREA ALT.TEST SUBJECT "from fido" \
  TEXT "$work/echo.txt" ORIGIN "Test node" DIR "$work/pktout" PKTFROMADDR 2:240/1 PKTTOADDR 2:240/99 \
  PASSWORD SECRET >/dev/null 2>&1 || { mkdir -p "$work/pktout"; crashwrite FROMNAME "Joe Smith" FROMADDR 2:240/5 \
  TONAME All AREA ALT.TEST SUBJECT "from fido" TEXT "$work/echo.txt" ORIGIN "Test node" DIR "$work/pktout" \
  PKTFROMADDR 2:240/1 PKTTOADDR 2:240/99 PASSWORD SECRET >/dev/null || fail "crashwrite of the echomail"; }
(cd "$work/pktout" && zip -q -j "$fido/mailer-inbound/00f00063.mo0" ./*.pkt) || fail "zip of the bundle"
# The bundle list: every bundle in the mailer's inbound, one "#path" a line.
find "$fido/mailer-inbound" -maxdepth 1 -type f -iname '*.[ms][ouwehfra][0-9a-z]' -printf '#%p\n' >"$site/bundles.lst"
kelpie -f
[ "$(ls "$work/gw/spool/nb/C./" | wc -l)" -ge 2 ] || fail "kelpie -f queued no news batch with uux"

# --- one call: nb calls gw over loopback TCP; each side sends its queue
chown -R uucp:uucp "$work/gw/spool" "$work/nb/spool"
/usr/sbin/uucico -I "$work/gw/config" -l -p tcpin </dev/null >"$work/listen.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
/usr/sbin/uucico -I "$work/nb/config" -S gw >"$work/call.out" 2>&1 || fail "uucico call from nb"
# Each side's uuxqt runs the received jobs after the call.
wait_for() {  # what, test command...
  local what="$1"; shift
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  fail "$what"
}
have_gw_jobs() { [ "$(find "$site/spool/nb" -name 'X.*' | wc -l)" -ge 2 ]; }
wait_for "kelpie-rmail and kelpie-rnews queued nothing in the gateway's spool" have_gw_jobs
have_nb_records() { compgen -G "$work/nb/rmail.*.out" >/dev/null && compgen -G "$work/nb/rnews.*.out" >/dev/null; }
wait_for "nb's rmail and rnews did not run" have_nb_records

grep -q '^rmail bob@nb$' "$work"/nb/rmail.*.out || fail "nb's rmail was not run for bob@nb"
grep -q 'Hello Bob, from FidoNet.' "$work"/nb/rmail.*.out || fail "the netmail's text did not reach nb"
grep -q '^#! rnews ' "$work"/nb/rnews.*.out || fail "nb's rnews got no batch"
grep -q 'Hello group, from FidoNet.' "$work"/nb/rnews.*.out || fail "the echomail did not reach nb as news"

# --- the gateway executes the jobs, and crashmail tosses the packets
kelpie -u
[ -z "$(find "$site/spool/nb" -name 'X.*')" ] || fail "kelpie -u left jobs behind"
crashmail SETTINGS "$fido/crashmail.prefs" TOSS >>"$work/crashmail.out" 2>&1 || fail "crashmail toss"
grep -l 'Hello Joe, through Taylor UUCP.' "$fido/netmail"/*.msg >/dev/null 2>&1 || fail "the mail is not in the netmail area"
grep -l 'Hello group, through Taylor UUCP.' "$fido/ALT.TEST"/*.msg >/dev/null 2>&1 || fail "the article is not in the echo area"
echo "debian site ok: mail and news both ways through Taylor UUCP and crashmail"
