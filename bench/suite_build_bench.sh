#!/usr/bin/env bash
# Times scripts/test on a fresh clone of this repository's HEAD: dependencies checked, configure,
# the whole build with an empty compiler cache, and the whole suite through CTest. Prints the wall
# time, the CPU time it used (user+sys, what a machine of fewer cores pays) and the load average
# before and after, since the machine may be shared.
#
#   bench/suite_build_bench.sh [--cpus LIST] [--keep]
#
# --cpus runs everything under `taskset -c LIST` (e.g. 0,1 for two cores); scripts/test then
# builds and tests with as many jobs as the set has cores. --keep leaves the clone behind.
set -euo pipefail
cpus=""
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--cpus LIST] [--keep]" >&2; exit 2 ;;
  esac
done
repo="$(cd "$(dirname "$0")/.." && pwd)"
clone="$(mktemp -d "${TMPDIR:-/tmp}/quillmark-suite-XXXXXX")"
[ "$keep" = 1 ] || trap 'rm -rf "$clone"' EXIT
# As an ordinary clone is: the suite runs some children as an unprivileged user.
chmod 755 "$clone"
git clone -q --no-local "$repo" "$clone"
# The npm SDK client is the one thing scripts/setup fetches; reuse this checkout's copy when it
# has one, as a machine that ran setup before would.
if [ -d "$repo/tests/e2e/mcp_sdk/node_modules" ]; then
  cp -a "$repo/tests/e2e/mcp_sdk/node_modules" "$clone/tests/e2e/mcp_sdk/"
fi
# A fresh machine's cache is empty: scripts/test keeps it in the clone's build folder.
unset CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_DISABLE
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
start=$(date +%s.%N)
status=0
"${pin[@]}" /usr/bin/time -f "cpu: %U s user, %S s system" -o "$clone/time.txt" \
  "$clone/scripts/test" >"$clone/suite.log" 2>&1 || status=$?
end=$(date +%s.%N)
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
tail -n 3 "$clone/suite.log"
cat "$clone/time.txt"
awk -v s="$start" -v e="$end" 'BEGIN { printf "wall: %.0f s (%d min %d s)\n", e - s, (e - s) / 60, (e - s) % 60 }'
[ "$keep" = 1 ] && echo "clone kept at $clone"
exit "$status"
