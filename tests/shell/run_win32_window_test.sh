#!/usr/bin/env bash
# Runs the Win32 window test under Wine at one DPI, on a virtual display of its own (2560x1600, large
# enough for 1280x720 logical px at 144 DPI) and in a Wine prefix of its own: Wine takes the monitors
# of the display its session started on, and LogPixels must be set before the test process starts.
# Usage: run_win32_window_test.sh DPI TEST.exe
set -euo pipefail
dpi="$1"
test_exe="$2"
source "$(dirname "$0")/../support/wine_display_session.sh"
wine_display_session wine-prefix-display 2560x1600x24
"$repo/scripts/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
MORVANE_EXPECT_DPI="$dpi" "$repo/scripts/wine-run" "$test_exe"
