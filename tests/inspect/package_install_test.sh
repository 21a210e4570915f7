#!/usr/bin/env bash
# The Debian package on this machine: dpkg -i, a scheduled pass of the
# installed site with a neighbour's mail queued by kelpie-rmail, then
# dpkg --purge. What the package makes is there after the install, with the
# right owners, and gone after the purge; nothing else it touched changes.
#   package_install_test.sh PACKAGE.deb
# Exit 77 (skipped) when not root or when kelpie is installed here already.
set -euo pipefail
deb="$(realpath "$1")"
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "dpkg -i needs root"
! dpkg -s kelpie >/dev/null 2>&1 || skip "kelpie is installed on this machine already"
getent group uucp >/dev/null || skip "no group uucp (Debian package uucp or base-passwd)"
user_before="$(getent passwd kelpie || true)"

# The places the package writes to, listed before and after.
places=(/etc/kelpie /etc/cron.d /etc/logrotate.d /lib/systemd/system /usr/bin /usr/lib/kelpie
        /usr/share/doc/kelpie /usr/share/man/man1 /usr/share/man/man5 /usr/share/man/man8
        /var/spool /var/lib/kelpie /var/log/kelpie /run/lock)
listing() { { find "${places[@]}" 2>/dev/null || true; } | sort; }
work="$(mktemp -d)"
trap 'rm -rf "$work"; dpkg --purge kelpie >/dev/null 2>&1 || true' EXIT
listing >"$work/before"

DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "dpkg -i"; }
getent passwd kelpie >/dev/null || fail "no user kelpie"
id -nG kelpie | grep -qw uucp || fail "kelpie is not in the group uucp"
for dir in /var/spool/kelpie/uucp /var/spool/kelpie/temp /var/spool/kelpie/fido/inmail /var/lib/kelpie /var/log/kelpie; do
  [ "$(stat -c %U:%G "$dir")" = kelpie:uucp ] || fail "$dir is $(stat -c %U:%G "$dir")"
done
[ "$(readlink /var/lib/kelpie/newsrc.cfg)" = /etc/kelpie/newsrc.cfg ] || fail "no newsrc.cfg link in HomeDir"
conffiles="$(dpkg-query -W -f='${Conffiles}' kelpie)"
for file in /etc/kelpie/kelpie.cfg /etc/kelpie/newsrc.cfg /etc/cron.d/kelpie /etc/logrotate.d/kelpie; do
  grep -q " $file " <<<"$conffiles" || fail "$file is not a conffile"
done
[ -f /lib/systemd/system/kelpie.timer ] && grep -q '^OnUnitInactiveSec=10min' /lib/systemd/system/kelpie.timer ||
  fail "no 10-minute timer"
grep -q '^\*/10 \* \* \* \* kelpie ' /etc/cron.d/kelpie || fail "no cron line"
[ "$(readlink -f /usr/lib/kelpie/uucp/rmail)" = /usr/bin/kelpie-rmail ] || fail "command-path link rmail"

# Only an edit of kelpie.cfg, as README.Debian says: a neighbour and a user.
cat >>/etc/kelpie/kelpie.cfg <<'EOC'
System uplink
MailHost uplink
FidoUser joe Joe_Smith 2:999/5
EOC
install -d -o kelpie -g uucp -m 2775 /var/spool/kelpie/uucp/uplink
printf 'From alice Fri Dec 25 10:00:00 2026 remote from uplink\nFrom: alice@uplink\nTo: joe@fidonet.invalid\nSubject: installed\n\nHello Joe.\n' |
  runuser -u uucp -- env UU_MACHINE=uplink /usr/lib/kelpie/uucp/rmail joe@fidonet.invalid ||
  fail "kelpie-rmail as uucp"
runuser -u kelpie -- /usr/lib/kelpie/kelpie-run >"$work/run.out" 2>&1 || { cat "$work/run.out"; fail "kelpie-run"; }
grep -q 'Processed' /var/log/kelpie/kelpie.log || fail "nothing in /var/log/kelpie/kelpie.log"
[ -n "$(find /var/spool/kelpie/fido/inmail -iname '*.pkt')" ] ||
  { ls -laR /var/spool/kelpie; cat /var/log/kelpie/kelpie.log; fail "no netmail packet in InMail"; }

DEBIAN_FRONTEND=noninteractive dpkg --purge kelpie >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
[ "$(getent passwd kelpie || true)" = "$user_before" ] || fail "the user kelpie is not as it was"
listing >"$work/after"
diff "$work/before" "$work/after" >&2 || fail "the purge left or removed files (above)"
echo "package install and purge ok"
