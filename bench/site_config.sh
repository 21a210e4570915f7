# Sourced by the benchmark scripts: the lines every benchmark site's
# kelpie.cfg begins with (the gateway's names, its FidoNet address and that
# of its FidoNet system, the spool, the temporary and home directories, and
# the FidoNet inbound for mail), the site's own lines following them.
site_config_base() {
  cat <<CFG
Nodename kelpie
Domain fido.example.org
FakeNode 2:240/99
ToNode 2:240/1
Spooldir spool
Tempdir ../temp
HomeDir ../home
InMail ../inmail
CFG
}
