# /etc/cron.d/kelpie: the kelpie gateway every 10 minutes on a system
# without systemd (with systemd, kelpie.timer runs it instead).
SHELL=/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin

*/10 * * * * kelpie [ ! -d /run/systemd/system ] && [ -x /usr/lib/kelpie/kelpie-run ] && /usr/lib/kelpie/kelpie-run >/dev/null 2>&1
