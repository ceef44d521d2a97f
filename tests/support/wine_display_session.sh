# Sourced by the test runners that need a Wine session on a virtual display of their own:
#   wine_display_session PREFIX_NAME SCREEN
# starts Xvfb with one screen of SCREEN (e.g. 1920x1080x24) on a free display and exports DISPLAY, and
# uses the Wine prefix build/PREFIX_NAME (made once), whose wineserver stays up for the session. Both
# end when the sourcing script exits. Wine takes the monitors of the display its session started on,
# so each runner that needs its own screen has its own prefix.
# Defines `repo` (the repository root).
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

wine_display_session() {
  local prefix_name="$1" screen="$2"
  export WINEPREFIX="${repo}/build/${prefix_name}"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

  wine_session_fifo="$(mktemp -u)"
  mkfifo "${wine_session_fifo}"
  Xvfb -displayfd 3 -screen 0 "${screen}" -nolisten tcp 3>"${wine_session_fifo}" >/dev/null 2>&1 &
  wine_session_xvfb=$!
  trap wine_display_session_end EXIT
  local number
  read -r -t 30 number <"${wine_session_fifo}"
  export DISPLAY=":${number}"

  if [ ! -f "${WINEPREFIX}/system.reg" ]; then
    # A new prefix: created once, and finished (its wineserver gone) before the session starts.
    timeout 300 wineboot -i >/dev/null 2>&1 || true
    timeout 120 wineserver -w || true
  fi
  wineserver -p
  # Wine's helper processes start with the session's first program and inherit its output; started
  # here with none, they cannot hold the test's output open after it ends.
  timeout 120 wineboot >/dev/null 2>&1 </dev/null || true
}

# Ends this session's wineserver (its prefix is this session's own) and its Xvfb.
wine_display_session_end() {
  wineserver -k 2>/dev/null || true
  kill "${wine_session_xvfb}" 2>/dev/null || true
  rm -f "${wine_session_fifo}"
}
