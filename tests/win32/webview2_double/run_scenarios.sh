#!/usr/bin/env bash
# Runs one scenario file of the WebView2 double (run_scenarios.py) on a virtual display of its own and in
# the Wine prefix build/wine-prefix-double, whose wineserver stays up for all its cases and is ended after.
# Usage: run_scenarios.sh SCENARIOS.json   (MORVANE_EXE, MORVANE_WV2_DOUBLE_DLL, MORVANE_PAGES_DIST set)
set -euo pipefail
scenarios="$1"
here="$(cd "$(dirname "$0")/../../.." && pwd)"
export WINEPREFIX="$here/build/wine-prefix-double"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  rm -f "$fifo"
}
trap cleanup EXIT
read -r -t 30 number <"$fifo"
export DISPLAY=":$number"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A new prefix: created once, and finished (its wineserver gone) before the cases' session starts.
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
fi
wineserver -p
# Wine's helper processes start with the session's first program and inherit its output; started here
# with none, they cannot hold the test's output open after it ends.
timeout 120 wineboot >/dev/null 2>&1 </dev/null || true
python3 "$(dirname "$0")/run_scenarios.py" "$scenarios"
