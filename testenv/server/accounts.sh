# shellcheck shell=bash
# The test server's accounts: sourced by server-host.sh (which prints them for the tests) and by
# setup.sh inside the server (which makes them).
ROOT_PASSWORD='Root-Pass 1'
SUDO_NOPASS_USER=kadmin
SUDO_NOPASS_PASSWORD='Admin-Pass 2'
SUDO_PASS_USER=ksudo
SUDO_PASS_PASSWORD=$'Su do\'"pa$s `x` 3'
PLAIN_USER=kuser
PLAIN_PASSWORD='User-Pass 4'
# Expired accounts (--expired): one changes its password inside the SSH login
# (keyboard-interactive), the other may only log in by password and is then made to change it in
# its terminal session.
EXPIRED_KBDINT_USER=kfirst
EXPIRED_KBDINT_PASSWORD='First-Pass 5'
EXPIRED_PTY_USER=kfirstpty
EXPIRED_PTY_PASSWORD='Pty-Pass 6'

setup_accounts() {
  rm -f /etc/sudoers.d/kestrava-test
  useradd -m -s /bin/bash "$SUDO_NOPASS_USER"
  useradd -m -s /bin/bash "$SUDO_PASS_USER"
  useradd -m -s /bin/bash "$PLAIN_USER"
  printf '%s:%s\n' root "$ROOT_PASSWORD" "$SUDO_NOPASS_USER" "$SUDO_NOPASS_PASSWORD" \
    "$SUDO_PASS_USER" "$SUDO_PASS_PASSWORD" "$PLAIN_USER" "$PLAIN_PASSWORD" | chpasswd
  printf '%s ALL=(ALL:ALL) NOPASSWD:ALL\n%s ALL=(ALL:ALL) ALL\n' \
    "$SUDO_NOPASS_USER" "$SUDO_PASS_USER" >/etc/sudoers.d/kestrava-test
  chmod 0440 /etc/sudoers.d/kestrava-test
}

# The expired accounts' first passwords, again due for a change. The passwords travel through
# a pipe (printf is a builtin), never on a command line: tests watch every process's arguments
# for them while the manager changes them. The arguments: a command to run the tools through
# (server-host.sh enters the server with them), none inside the server.
# shellcheck disable=SC2120
expire_passwords() {
  printf '%s:%s\n' "$EXPIRED_KBDINT_USER" "$EXPIRED_KBDINT_PASSWORD" \
    "$EXPIRED_PTY_USER" "$EXPIRED_PTY_PASSWORD" | "$@" chpasswd &&
    "$@" chage -d 0 "$EXPIRED_KBDINT_USER" && "$@" chage -d 0 "$EXPIRED_PTY_USER"
}

setup_expired_accounts() {
  local u
  for u in "$EXPIRED_KBDINT_USER" "$EXPIRED_PTY_USER"; do useradd -m -s /bin/bash "$u"; done
  # shellcheck disable=SC2119
  expire_passwords
  # In a file of their own: a Match block runs to the end of the file it stands in.
  cat >/etc/ssh/sshd_config.d/90-kestrava-expired.conf <<EOF
Match User $EXPIRED_KBDINT_USER
  KbdInteractiveAuthentication yes
Match User $EXPIRED_PTY_USER
  KbdInteractiveAuthentication no
EOF
  # What many providers ship: new passwords of at least 12 characters from 3 character classes,
  # checked against cracklib's dictionary too (pam_pwquality's default).
  cat >/etc/pam.d/common-password <<EOF
password requisite pam_pwquality.so retry=3 minlen=12 minclass=3
password [success=1 default=ignore] pam_unix.so obscure use_authtok try_first_pass yescrypt
password requisite pam_deny.so
password required pam_permit.so
EOF
}
