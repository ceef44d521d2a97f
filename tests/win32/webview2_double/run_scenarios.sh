#!/usr/bin/env bash
# Runs one scenario file of the WebView2 double (run_scenarios.py) on a virtual display of its own and in
# the Wine prefix build/wine-prefix-double, whose wineserver stays up for all its cases and is ended after.
# Usage: run_scenarios.sh SCENARIOS.json   (MORVANE_EXE, MORVANE_WV2_DOUBLE_DLL, MORVANE_PAGES_DIST set)
set -euo pipefail
scenarios="$1"
source "$(dirname "$0")/../../support/wine_display_session.sh"
wine_display_session wine-prefix-double 1920x1080x24
python3 "$(dirname "$0")/run_scenarios.py" "$scenarios"
