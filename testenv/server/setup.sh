#!/bin/bash
# This boot's own set-up, run inside the test server by kestrava-test-setup.service before sshd
# starts. server-host.sh binds this folder in read-only at /kestrava-setup with:
#   accounts.sh  the test accounts (shared with server-host.sh)
#   options      KBDINT=yes|no, EXPIRED=yes|no
#   ca.pem       the test CA, when the distribution stand-in runs
#   firewall-switch  the firewall front ends' switch (installed in /etc/kestrava-firewall/)
#   server-switch    the switch of the server's other traits: banner, chatty start-up files,
#                    login shells, locale, sudo, dpkg's lock (installed in /etc/kestrava-server/)
#   plain-init.sh    what runs instead of systemd with server-host.sh --init=plain
# The tree is an overlay that ends with the boot, so nothing here outlives it.
set -euo pipefail
setup=/kestrava-setup
. "$setup/accounts.sh"
. "$setup/options"

# A fresh host key per boot, as a new server has.
rm -f /etc/ssh/ssh_host_*
ssh-keygen -q -t ed25519 -N '' -f /etc/ssh/ssh_host_ed25519_key
rm -f /etc/ssh/sshd_config.d/*
{
  echo "PermitRootLogin yes"
  echo "HostKey /etc/ssh/ssh_host_ed25519_key"
  [ "$KBDINT" = yes ] && echo "KbdInteractiveAuthentication yes"
  true
} >/etc/ssh/sshd_config.d/10-kestrava-test.conf

setup_accounts
[ "$EXPIRED" = yes ] && setup_expired_accounts

if [ -f "$setup/ca.pem" ]; then
  # What update-ca-certificates leaves for one added CA: in the bundle that curl and wget read,
  # and the hashed link for CApath users.
  cd /etc/ssl/certs
  cp "$setup/ca.pem" kestrava-test-ca.pem
  ln -sf kestrava-test-ca.pem "$(openssl x509 -hash -noout -in kestrava-test-ca.pem).0"
  cat kestrava-test-ca.pem >>ca-certificates.crt
  cd /
fi

mkdir -p /etc/kestrava-firewall
cp "$setup/firewall-switch" /etc/kestrava-firewall/
chmod 0755 /etc/kestrava-firewall/firewall-switch
/etc/kestrava-firewall/firewall-switch setup
mkdir -p /etc/kestrava-server
cp "$setup/server-switch" /etc/kestrava-server/
chmod 0755 /etc/kestrava-server/server-switch
/etc/kestrava-server/server-switch setup
touch /run/kestrava-setup-done
