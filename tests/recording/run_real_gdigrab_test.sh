#!/usr/bin/env bash
# Records a real window under Wine with the ffmpeg.exe the package ships (real_gdigrab_test.cpp drives
# the recorder), on a virtual display and in a Wine prefix of their own, then checks the video on the
# Linux side (check_recording.py: ffprobe and one frame's pixels).
# Usage: run_real_gdigrab_test.sh TEST.exe FFMPEG.exe
set -euo pipefail
test_exe="$1"
ffmpeg_exe="$2"
source "$(dirname "$0")/../support/wine_display_session.sh"
wine_display_session wine-prefix-recording 1024x768x24
out="$(mktemp -d)"
trap 'rm -rf "${out}"; wine_display_session_end' EXIT
MORVANE_FFMPEG_EXE="$(winepath -w "${ffmpeg_exe}")" MORVANE_RECORDING_OUT="$(winepath -w "${out}")" \
  "$repo/scripts/wine-run" "${test_exe}"
python3 "$(dirname "$0")/check_recording.py" "${out}/recordings" 641 479 3399CC
