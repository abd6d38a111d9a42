#!/usr/bin/env bash
# with_xvfb.sh COMMAND...: runs COMMAND with a virtual X server of its own.
# The server chooses a free display itself (-displayfd) and says which when
# it is ready, so that servers started one right after another, or side by
# side, never take the same display.  pvbatch now and then still finds no
# X server on a loaded machine ("bad X server connection"), at times twice
# in a row; a run that fails so is run again on a new server, up to three
# runs in all, after a short pause, and the third failure stands.
set -uo pipefail
run_once() {
  local dir server status
  dir=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
  server=$!
  for _ in $(seq 300); do
    [ -s "$dir/display" ] && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/display" ]; then
    echo "with_xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"
    return 1
  fi
  DISPLAY=:$(head -n 1 "$dir/display") "$@" 2>&1 | tee "$dir/out"
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ] && grep -q "bad X server connection" "$dir/out"; then status=75; fi
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"
  return "$status"
}
run_once "$@"
status=$?
for pause in 1 3; do
  [ "$status" -eq 75 ] || break
  echo "with_xvfb.sh: no connection to the X server; running again on a new one" >&2
  sleep "$pause"
  run_once "$@"
  status=$?
done
exit "$status"
