#!/usr/bin/env bash
# The tray start under Xvfb with trayer as the tray host: `tavro --tray`
# shows no window, downloads a queued link and brings the preferences with
# "Properties"; [settings] starttray=1 does the same without the option;
# without either the start is the designed one (the preferences window, no
# download before "use"). `tavro LINK` with no Tavro running starts one in
# the tray that fetches the link. Saves <build>/screenshots/tray-start.png.
#
# Usage: tests/gui/tray.sh [build-dir]   (needs xvfb-run, trayer, xdotool,
# xwininfo, ImageMagick's import and pyftpdlib)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)

if [ "${TAVRO_TRAY_INNER:-}" != 1 ]; then
  for tool in xvfb-run trayer xdotool xwininfo import; do
    command -v "$tool" >/dev/null || { echo "tray: $tool is missing"; exit 77; }
  done
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || { echo "tray: pyftpdlib is missing"; exit 77; }
  export TAVRO_TRAY_INNER=1
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$build"
fi

export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
shots=$build/screenshots
mkdir -p "$shots"
work=$(mktemp -d /tmp/tavro-tray-XXXXXX)
export HOME=$work XDG_CONFIG_HOME=$work/.config TMPDIR=$work
mkdir -p "$XDG_CONFIG_HOME" "$work/ftp"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # A Tavro ended by the signal writes its files first.
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "tray: FAIL: $*"
  for out in "$work"/*.out; do
    [ -f "$out" ] && { echo "--- $out"; tail -n 20 "$out"; }
  done
  exit 1
}
. "$here/common.sh"
# The visible windows of a process outside the tray (none for a start in
# the tray; its icon is a window inside trayer's).
shown_by() {
  local w inside
  inside=$(xwininfo -id "$tray" -tree | grep -o '0x[0-9a-f]*' | sort -u)
  for w in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
    grep -qx "$(printf '0x%x' "$w")" <<<"$inside" || echo "$w $(xdotool getwindowname "$w")"
  done
}
# Gone, or a zombie nobody has reaped yet (the Tavro a link started is not
# this script's child).
ended() { ! kill -0 "$1" 2>/dev/null || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

# A loopback FTP server on a free port; the links carry the port.
head -c 100000 /dev/urandom >"$work/ftp/file.bin"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 "$here/slow_ftpd.py" "$work/ftp" "$port" >"$work/ftpd.out" 2>&1 &
pids+=($!)
wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || fail "the FTP server did not start"

if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
fi
trayer --edge bottom --align right --widthtype request --heighttype pixel --height 24 \
  --SetDockType true --transparent false --tint 0xdddddd >/dev/null 2>&1 &
pids+=($!)
wait_for 10 xdotool search --class trayer || fail "trayer did not start"
tray=$(xdotool search --name '^panel$' | head -1)
icons() { xwininfo -id "$tray" -children | grep -c '^ *0x' || true; }

# Settings for one run: its own folders, no log or progress window and no
# notification balloon (there is no notification server here), so that a
# download shows nothing; $2 adds lines to [settings].
settings() {
  local name=$1 extra=${2:-}
  mkdir -p "$work/$name/watch" "$work/$name/out"
  printf '[prefs]\nperiod=1\n[settings]\nshowlog=0\nshowprogress=0\nnotify=0\n%s\n[History]\nTavro\\watch_0=%s\nTavro\\output_0=%s\nTavro\\user_0=anonymous\n' \
    "$extra" "$work/$name/watch" "$work/$name/out" >"$XDG_CONFIG_HOME/tavro.ini"
  printf '[InternetShortcut]\r\nURL=ftp://127.0.0.1:%s/file.bin\r\n' "$port" >"$work/$name/watch/file.URL"
}
arrived() { cmp -s "$work/ftp/file.bin" "$work/$1/out/file.bin"; }
stop() {   # pid: ends it the orderly way
  kill -TERM "$1"
  wait_for 20 ended "$1" || fail "tavro $1 did not end on SIGTERM"
}
# A start in the tray: the icon comes, no window ever shows, the queued
# link arrives.
tray_start() {   # name pid
  local name=$1 pid=$2
  wait_for 15 test "$(icons)" -gt 0 || fail "$name: no icon in the tray"
  wait_for 30 arrived "$name" || fail "$name: the queued link did not arrive"
  [ -z "$(shown_by "$pid")" ] || fail "$name: a window is shown: $(shown_by "$pid")"
}
# "Properties" from the tray menu, by the keyboard: the first item.
properties() {
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 1
  xdotool key Down Return
  wait_for 10 window_named "Preferences - Tavro" || fail "\"Properties\" showed no preferences window"
}

# 1. --tray.
settings tray
"$build/tavro" --tray >"$work/tray.out" 2>&1 &
tavro=$!
pids+=($tavro)
tray_start tray $tavro
properties
stop $tavro
grep -q '^starttray' "$XDG_CONFIG_HOME/tavro.ini" && fail "--tray wrote starttray"
echo "tray: --tray starts hidden, downloads, and \"Properties\" shows the preferences"

# 2. [settings] starttray=1, no option.
settings starttray "starttray=1"
"$build/tavro" >"$work/starttray.out" 2>&1 &
tavro=$!
pids+=($tavro)
tray_start starttray $tavro
stop $tavro
grep -qx 'starttray=1' "$XDG_CONFIG_HOME/tavro.ini" || fail "starttray=1 was not kept"
echo "tray: starttray=1 starts hidden and downloads"

# 3. Neither: the preferences window, and no download before "use".
settings design
"$build/tavro" >"$work/design.out" 2>&1 &
tavro=$!
pids+=($tavro)
wait_for 15 window_named "Preferences - Tavro" || fail "the designed start showed no preferences window"
wait_for 10 bash -c "grep -q file.bin '$work/design/watch/remote.que' 2>/dev/null || grep -q file.bin '$work/design/watch/queue.journal'" ||
  fail "the designed start did not queue the link"
sleep 2
arrived design && fail "the designed start downloaded before \"use\""
prefs=$(window_named "Preferences - Tavro")
eval "$(xdotool getwindowgeometry --shell "$prefs")"
xdotool mousemove --window "$prefs" $((WIDTH - 40)) $((HEIGHT - 18)) click 1
wait_for 30 arrived design || fail "the designed start did not download after \"use\""
stop $tavro
echo "tray: without either, the preferences window and no download before \"use\""

# 4. tavro LINK with no Tavro running: one starts in the tray and fetches it.
settings link
rm "$work/link/watch/file.URL"
"$build/tavro" "ftp://127.0.0.1:$port/file.bin" >"$work/link.out" 2>"$work/link.err" || fail "tavro LINK failed: $(cat "$work/link.err")"
started=$(sed -n 's/.*started it in the tray (process \([0-9]*\))$/\1/p' "$work/link.err")
[ -n "$started" ] || fail "tavro LINK started nothing: $(cat "$work/link.err")"
pids+=($started)
tray_start link "$started"
# A second link finds it running and starts nothing.
"$build/tavro" "ftp://127.0.0.1:$port/again.bin" >/dev/null 2>"$work/again.err" || fail "the second link failed"
[ ! -s "$work/again.err" ] || fail "the second link said: $(cat "$work/again.err")"
stop "$started"
echo "tray: tavro LINK started Tavro in the tray, which fetched the link"

# The screenshot: a start in the tray with the default settings and an
# empty queue, the icon's menu open, and nothing else on the desktop.
mkdir -p "$work/shot/watch"
printf '[History]\nTavro\\watch_0=%s\nTavro\\output_0=%s\n' "$work/shot/watch" "$work/shot/watch" >"$XDG_CONFIG_HOME/tavro.ini"
"$build/tavro" --tray >"$work/shot.out" 2>&1 &
tavro=$!
pids+=($tavro)
wait_for 15 test "$(icons)" -gt 0 || fail "shot: no icon in the tray"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$tray")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
sleep 1
import -window root -crop 360x220+440+380 +repage "$shots/tray-start.png"
echo "tray: saved $shots/tray-start.png"
xdotool key Escape
stop $tavro
echo "tray: OK"
