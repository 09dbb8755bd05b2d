# Sourced by the scripts that need a private X server.
#
# start_xvfb SIZE DPI DIR: starts Xvfb with a WIDTHxHEIGHT screen reporting
# DPI dots per inch, keeping its files in DIR; waits until it accepts clients
# (it writes its display number then), exports DISPLAY and sets xvfb_pid.
# Returns non-zero, with Xvfb's complaint, if it did not start.
start_xvfb() {
  local size=$1 dpi=$2 dir=$3
  Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi "$dpi" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [ -s "$dir/display" ]; then
      export DISPLAY=":$(head -n1 "$dir/display")"
      return 0
    fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  return 1
}

# stop_xvfb: ends the Xvfb that start_xvfb started, if any.
stop_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
  return 0
}
