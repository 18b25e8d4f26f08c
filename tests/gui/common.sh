# Helpers of the GUI runs (sourced by smoke.sh and tray.sh).

# Polls a condition, at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
# The visible window with exactly this name.
window_named() { xdotool search --onlyvisible --name "^$1\$" | head -1; }
