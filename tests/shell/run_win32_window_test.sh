#!/usr/bin/env bash
# Runs the Win32 window test under Wine at one DPI, on a virtual display of its own (2560x1600, large
# enough for 1280x720 logical px at 144 DPI) and in a Wine prefix of its own: Wine takes the monitors
# of the display its session started on, and LogPixels must be set before the test process starts.
# Usage: run_win32_window_test.sh DPI TEST.exe
set -euo pipefail
dpi="$1"
test_exe="$2"
here="$(cd "$(dirname "$0")/../.." && pwd)"
export WINEPREFIX="$here/build/wine-prefix-display"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fifo="$(mktemp -u)"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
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
  # A new prefix: created once, and finished (its wineserver gone) before the test's session starts.
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
fi
wineserver -p
# Wine's helper processes start with the session's first program and inherit its output; started here
# with none, they cannot hold the test's output open after it ends.
timeout 120 wineboot >/dev/null 2>&1 </dev/null || true
"$here/scripts/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
MORVANE_EXPECT_DPI="$dpi" "$here/scripts/wine-run" "$test_exe"
