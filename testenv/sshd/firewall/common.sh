# Shared by the firewall front-end stand-ins of the test server: where their state lives and the
# call log that tests read. Each stand-in appends its whole command line to the log before it
# does anything, so a test sees every call, failed ones included.
FW_STATE=/run/kestrava-fw

fw_log() {
  [ -n "${KESTRAVA_FW_NOLOG:-}" ] && return 0
  printf '%s\n' "$*" >>"$FW_STATE/calls.log"
}

fw_is_root() { [ "$(id -u)" = 0 ]; }

# A port number as the tools accept it: decimal, 1 to 65535.
fw_valid_port() {
  [[ $1 =~ ^[0-9]{1,5}$ ]] && [ "$((10#$1))" -ge 1 ] && [ "$((10#$1))" -le 65535 ]
}
