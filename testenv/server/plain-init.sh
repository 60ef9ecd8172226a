#!/bin/bash
# The test server without systemd as init (server-host.sh --init=plain): nspawn's own small init
# is PID 1 and reaps; this runs the boot's set-up and then sshd in the foreground, as a server
# under another init (or a bare container) has it. /run/systemd/system never appears, which is
# how programs tell that systemd is not running.
set -eu
mkdir -p /run/sshd
bash /kestrava-setup/setup.sh
exec /usr/sbin/sshd -D
