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
innbin=/usr/lib/news/bin
[ -x "$innbin/innd" ] && [ -x "$innbin/rnews" ] && [ -x "$innbin/batcher" ] || skip "INN is not installed (Debian package inn2)"
id news >/dev/null 2>&1 || skip "no user news"

work="$(mktemp -d "${TMPDIR:-/tmp}/kelpie-debian-site.XXXXXX")"
chmod 755 "$work"
pids=()
cleanup() {
  [ -n "${inn:-}" ] && [ -S "$inn/run/control" ] && as_news "$innbin/ctlinnd" -t 5 shutdown "test done" >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The listening uucico detaches from its starter: it is found by the
  # configuration file of this test, which no other process names.
  for proc in /proc/[0-9]*; do
    grep -qsF "$work/gw/config" "$proc/cmdline" 2>/dev/null && kill "${proc#/proc/}" 2>/dev/null
  done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KELPIE_KEEP_TEST_DIR:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
show_logs() {
  for log in "$work"/innd.out "$work"/batcher.out "$work"/inn/log/news "$work"/inn/log/errlog "$work"/gw/Log "$work"/nb/Log "$work"/site/kelpie.log "$work"/fido/crashmail.log "$work"/kelpie.out; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }
  done
  return 0
}

wait_for() {  # what, test command...
  local what="$1"; shift
  for _ in $(seq 100); do "$@" && return 0; sleep 0.1; done
  fail "$what"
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
# The neighbour's rnews is INN's, talking to the private innd.
innport="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
inn="$work/inn"
cat >"$work/nb/bin/rnews" <<EOF
#!/bin/sh
exec /usr/bin/env INNCONF=$inn/etc/inn.conf $innbin/rnews -r 127.0.0.1 -P $innport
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

# --- a private INN on nb's side: its own inn.conf and tree, user news, a
# free loopback port; the feed "gw" is a file of storage tokens for batcher
as_news() { setpriv --reuid=news --regid=news --init-groups env INNCONF="$inn/etc/inn.conf" "$@"; }
mkdir -p "$inn"/{etc,db,run,log,tmp,http} "$inn"/spool/{articles,overview,outgoing,incoming/bad,archive}
cat >"$inn/etc/inn.conf" <<EOF
domain: invalid
pathhost: nb
server: 127.0.0.1
port: $innport
bindaddress: 127.0.0.1
pathnews: /usr/lib/news
pathbin: $innbin
pathcontrol: $innbin/control
pathfilter: $innbin/filter
pathetc: $inn/etc
pathdb: $inn/db
pathrun: $inn/run
pathspool: $inn/spool
patharticles: $inn/spool/articles
pathoverview: $inn/spool/overview
pathoutgoing: $inn/spool/outgoing
pathincoming: $inn/spool/incoming
patharchive: $inn/spool/archive
pathlog: $inn/log
pathtmp: $inn/tmp
pathhttp: $inn/http
ovmethod: tradindexed
hismethod: hisv6
mta: "/bin/true"
docheckgroups: false
EOF
printf 'method tradspool {\n    newsgroups: *\n    class: 0\n}\n' >"$inn/etc/storage.conf"
# The gateway's feed, as docs/integration.md gives it: every group but
# junk and control, as storage tokens and sizes for batcher.
printf 'ME:*::\ngw:*,!junk,!control,!control.*:Tf,Wnb:\n' >"$inn/etc/newsfeeds"
printf 'peer ME {\n  hostname: "localhost, 127.0.0.1"\n}\n' >"$inn/etc/incoming.conf"
printf 'auth "local" {\n  hosts: "127.0.0.1"\n  default: "<local>"\n}\naccess "local" {\n  users: "<local>"\n  newsgroups: "*"\n  access: RPA\n}\n' >"$inn/etc/readers.conf"
printf 'control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\njunk 0000000000 0000000001 n\nalt.test 0000000000 0000000001 y\n' >"$inn/db/active"
: >"$inn/db/active.times"; : >"$inn/db/newsgroups"; : >"$inn/db/history"
chown -R news:news "$inn"
(cd "$inn/db" && as_news "$innbin/makedbz" -i -o) || fail "makedbz of INN's history"
as_news "$innbin/innd" -f </dev/null >"$work/innd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$inn/run/control" ] && (exec 3<>"/dev/tcp/127.0.0.1/$innport") 2>/dev/null && break; sleep 0.1; done
[ -S "$inn/run/control" ] || fail "innd did not start: $(cat "$work/innd.out")"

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
UseHPFS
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

# --- an article posted to nb's INN; INN's feed for gw, batched by batcher
# into uux as send-uucp does (run as root here only because uux's -I
# configuration is refused to other users)
article() {  # message-id, newsgroup, body
  printf 'Path: alice\nFrom: alice@nb (Alice)\nNewsgroups: %s\nSubject: news over uucico\nDate: Fri, 25 Dec 2026 10:00:00 +0000\nMessage-ID: <%s>\n\n%s\n' "$2" "$1" "$3"
}
article uucico-news-1@nb alt.test "Hello group, through Taylor UUCP." >"$work/article"
{ printf '#! rnews %d\n' "$(wc -c <"$work/article")"; cat "$work/article"; } >"$work/batch"
as_news "$innbin/rnews" -r 127.0.0.1 -P "$innport" <"$work/batch" || fail "rnews into INN"
fed_to_gw() { as_news "$innbin/ctlinnd" -t 5 flush gw >/dev/null 2>&1; [ -s "$inn/spool/outgoing/gw" ]; }
wait_for "INN fed nothing to gw" fed_to_gw
mv "$inn/spool/outgoing/gw" "$inn/spool/outgoing/gw.work"
as_news "$innbin/ctlinnd" -t 5 flush gw >/dev/null
INNCONF="$inn/etc/inn.conf" "$innbin/batcher" -p "/usr/bin/uux -I $work/nb/config - -r -z %s!rnews" \
  gw "$inn/spool/outgoing/gw.work" >>"$work/batcher.out" 2>&1 || fail "batcher"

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

# --- one call: nb calls gw over loopback TCP; each side sends its queue.
# Both uucicos run as the user uucp, as cron or inetd start them (uuxqt
# runs the commands with the real group of its caller: INN's rnews is
# executable for the group uucp only).
as_uucp() { setpriv --reuid=uucp --regid=uucp --init-groups "$@"; }
chown -R uucp:uucp "$work/gw/spool" "$work/nb/spool"
as_uucp /usr/sbin/uucico -I "$work/gw/config" -l -p tcpin </dev/null >"$work/listen.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done
as_uucp /usr/sbin/uucico -I "$work/nb/config" -S gw >"$work/call.out" 2>&1 || fail "uucico call from nb"
# Each side's uuxqt runs the received jobs after the call.
have_gw_jobs() { [ "$(find "$site/spool/nb" -name 'X.*' | wc -l)" -ge 2 ]; }
wait_for "kelpie-rmail and kelpie-rnews queued nothing in the gateway's spool" have_gw_jobs
have_nb_rmail() { compgen -G "$work/nb/rmail.*.out" >/dev/null; }
wait_for "nb's rmail did not run" have_nb_rmail
in_inn() { grep -rqs 'Hello group, from FidoNet.' "$inn/spool/articles/alt/test"; }
wait_for "the echomail did not reach nb's INN as news" in_inn

grep -q '^rmail bob@nb$' "$work"/nb/rmail.*.out || fail "nb's rmail was not run for bob@nb"
grep -q 'Hello Bob, from FidoNet.' "$work"/nb/rmail.*.out || fail "the netmail's text did not reach nb"
grep -rqs '^Path: nb!gw' "$inn/spool/articles/alt/test" || fail "the article in INN did not come through gw"

# --- the gateway executes the jobs, and crashmail tosses the packets
kelpie -u
[ -z "$(find "$site/spool/nb" -name 'X.*')" ] || fail "kelpie -u left jobs behind"
crashmail SETTINGS "$fido/crashmail.prefs" TOSS >>"$work/crashmail.out" 2>&1 || fail "crashmail toss"
grep -l 'Hello Joe, through Taylor UUCP.' "$fido/netmail"/*.msg >/dev/null 2>&1 || fail "the mail is not in the netmail area"
grep -l 'Hello group, through Taylor UUCP.' "$fido/ALT.TEST"/*.msg >/dev/null 2>&1 || fail "the article is not in the echo area"
echo "debian site ok: mail and news both ways through Taylor UUCP, INN and crashmail"
