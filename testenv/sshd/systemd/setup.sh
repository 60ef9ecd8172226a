# Sourced by sshd-host.sh. The systemd stand-ins inside the test server: the service manager
# (kestrava-systemd) and its clients systemctl and journalctl, built in build/bin/server-tools.
#
# They go to /usr/local/sbin (a tmpfs inside the server), first on root's PATH and on sudo's
# secure_path, and are bound over /usr/bin/systemctl and /usr/bin/journalctl so that accounts
# whose PATH lacks sbin, and absolute paths, reach them too. The manager starts before sshd,
# so every unit's processes are its children, not those of an SSH session.

# On the host: packs the built tools for the server (the server cannot see /tmp, where this
# archive lives, once it is up, so it reads the archive through a descriptor opened early).
pack_systemd_tools() {
  local bin=$1 work=$2
  [ -x "$bin/server-tools/kestrava-systemd" ] || return 0
  tar -C "$bin/server-tools" -cf "$work/server-tools.tar" kestrava-systemd systemctl journalctl
}

# Inside the server, with the archive on descriptor 9.
setup_systemd() {
  { true <&9; } 2>/dev/null || return 0
  local dir=/usr/local/sbin tool
  mountpoint -q "$dir" || mount -t tmpfs -o mode=0755 tmpfs "$dir"
  tar -x -C "$dir" -f - <&9
  exec 9<&-
  for tool in systemctl journalctl; do
    if [ -f "/usr/bin/$tool" ]; then mount --bind "$dir/$tool" "/usr/bin/$tool"; fi
  done
  # What programs test to tell that systemd runs the machine (sd_booted).
  mkdir -p /etc/systemd/system /var/log/journal /run/systemd/system
  setsid "$dir/kestrava-systemd" </dev/null >/var/log/kestrava-systemd.log 2>&1 &
  local _
  for _ in $(seq 1 100); do
    [ -S /run/kestrava-systemd/control.sock ] && return 0
    sleep 0.02
  done
  echo "the service manager did not start" >&2
  return 1
}
