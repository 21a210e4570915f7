#!/usr/bin/env bash
# The Debian package: cpack builds it, dpkg -x unpacks it into a temporary
# root, and the programs run from there on the installed example site.
#   package_test.sh CPACK BUILD_DIR
set -euo pipefail
cpack="$1"
build="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/kelpie-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
deb="$(find "$work/out" -maxdepth 1 -name 'kelpie_*.deb' -print -quit)"
[ -n "$deb" ] || fail "no .deb made"

recommends="$(dpkg-deb -f "$deb" Recommends)"
[ "$recommends" = "uucp (>= 1.07), ncompress, sharutils, unzip" ] || fail "Recommends: $recommends"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "Depends names no libc6"

root="$work/root"
dpkg -x "$deb" "$root"
for file in usr/bin/kelpie usr/bin/kelpie-inspect \
            usr/share/man/man1/kelpie.1.gz usr/share/man/man1/kelpie-inspect.1.gz \
            usr/share/man/man5/kelpie.cfg.5.gz \
            usr/share/doc/kelpie/README.md usr/share/doc/kelpie/configuration.md \
            usr/share/doc/kelpie/examples/kelpie.cfg usr/share/doc/kelpie/examples/home/newsrc.cfg; do
  [ -e "$root/$file" ] || fail "$file is not in the package"
done
gzip -dc "$root/usr/share/man/man5/kelpie.cfg.5.gz" | grep -q '^\.TH KELPIE.CFG 5' || fail "kelpie.cfg(5) unreadable"

"$root/usr/bin/kelpie" --version | grep -q '^Kelpie v0.32(OS/2)$' || fail "kelpie --version"

# The installed example site reads without a problem.
site="$root/usr/share/doc/kelpie/examples"
"$root/usr/bin/kelpie-inspect" --brief "$site/kelpie.cfg" "$site/home/newsrc.cfg" "$site"/fido/netmail/*.msg \
  "$site"/spool/uunet/[DX].* >"$work/brief" || { cat "$work/brief" >&2; fail "kelpie-inspect found problems"; }
[ "$(grep -c ', ok$' "$work/brief")" -eq "$(wc -l <"$work/brief")" ] && [ "$(wc -l <"$work/brief")" -ge 8 ] ||
  { cat "$work/brief" >&2; fail "not every file was inspected"; }
grep -q '^.*/examples/kelpie.cfg: kelpie configuration, [0-9]* settings, ok$' "$work/brief" ||
  { cat "$work/brief" >&2; fail "kelpie.cfg not read"; }
# lintian, where it is installed (scripts/test installs it), finds nothing.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian"; }
  grep -E '^[EW]: ' "$work/lintian.log" >&2 && fail "lintian"
fi
# The site the package installs reads without a problem.
"$root/usr/bin/kelpie-inspect" --brief "$root/etc/kelpie/kelpie.cfg" >"$work/site" ||
  { cat "$work/site" >&2; fail "the installed /etc/kelpie/kelpie.cfg has problems"; }
echo "package ok: $(basename "$deb")"
