#!/usr/bin/env bash
# Runs every benchmark in bench/ (each folder's run.sh, with its own defaults) one after the
# other and writes one Markdown report: the machine, the date, each benchmark's ratio lines
# against its peer in a summary, and each one's full output. Benchmarks measure time on shared
# cores, so the load average before and after each is recorded beside its figures.
# Usage (as root: some start namespaced servers): bench.sh [report file]
#   default report: test-artifacts/bench/report.md; logs beside it
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 1
report=${1:-$root/test-artifacts/bench/report.md}
logs=$(dirname "$report")
mkdir -p "$logs"

# The peer each benchmark measures itself against, as its run.sh describes it.
peer_of() {
  case "$1" in
    engine_status) echo 'two `curl -k` runs (health + version) against the same engine' ;;
    package_install) echo '`curl -o` + `sha256sum` + `unzip` from the same server' ;;
    ssh_tunnel) echo 'OpenSSH: `ssh -L` for the tunnel, `ssh` over a ControlMaster for commands' ;;
    remote_status) echo 'OpenSSH: the same status probe through `ssh` over a ControlMaster' ;;
    window_start) echo 'a bare WebKitGTK window showing a static page' ;;
    *) sed -n '2,3s/^# //p' "bench/$1/run.sh" | tr '\n' ' ' ;;
  esac
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

summary=()
details=()
status=0
for dir in bench/*/; do
  name=$(basename "$dir")
  [ -f "$dir/run.sh" ] || continue
  echo "== $name"
  before=$(load)
  t0=$(date +%s)
  bash "$dir/run.sh" >"$logs/$name.log" 2>&1
  rc=$?
  took=$(($(date +%s) - t0))
  after=$(load)
  # Lines that state a ratio; a table whose header names the ratio brings its rows along.
  ratios=$(awk 'tolower($0) ~ /ratio/ {print; table = /^ *[a-z]/ && !/[0-9]/; next}
                table && NF {print; next} {table = 0}' "$logs/$name.log" |
    sed 's/^ *//; s/|/\\|/g' | paste -sd ';' | sed 's/;/<br>/g')
  result=ok
  if [ "$rc" -ne 0 ]; then
    result="failed (exit $rc)"
    status=1
  fi
  summary+=("| $name | $(peer_of "$name") | ${ratios:-(no ratio printed)} | $result, ${took} s | $before → $after |")
  details+=("### $name" "" "Peer: $(peer_of "$name"). Run: \`bash $dir""run.sh\` (${took} s, exit $rc)." ""
    '```' "$(grep -v '^\[ *[0-9]*%\]\|^gmake\|^-- ' "$logs/$name.log" | tail -n 60)" '```' "")
  tail -n 5 "$logs/$name.log"
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)
{
  echo "# Benchmark report"
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet 2>/dev/null || echo ' (with local changes)')"
  echo "- Machine: ${cpu:-unknown CPU}, $(nproc) cores, $(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo) memory"
  echo "- System: $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
  echo "- Load average (1, 5, 15 min) at the end: $(load). Figures taken on shared, loaded cores"
  echo "  swing from run to run; the ratios, measured side by side in the same run, hold better."
  echo
  echo "## Summary"
  echo
  echo "| benchmark | peer | ratio (ours / peer) | result | load before → after |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${summary[@]}"
  echo
  echo "## Output of each benchmark"
  echo
  printf '%s\n' "${details[@]}"
} >"$report"
echo "report: $report"
exit "$status"
