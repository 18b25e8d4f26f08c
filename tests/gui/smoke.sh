#!/usr/bin/env bash
# GUI smoke run: starts build/tavro under Xvfb with trayer as the tray host,
# saves screenshots of its windows and of the tray icon with its menu into
# <build>/screenshots/, ends it with SIGTERM and checks the settings file.
# With dunst and dbus-daemon there, a last run shows the queue window with
# an entry in each state and the notifications dunst draws.
#
# Usage: tests/gui/smoke.sh [build-dir]     (needs xvfb-run, trayer, xdotool,
# xwininfo and ImageMagick's import; dunst and dbus-daemon for the last run)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)

if [ "${TAVRO_SMOKE_INNER:-}" != 1 ]; then
  for tool in xvfb-run trayer xdotool xwininfo import; do
    command -v "$tool" >/dev/null || { echo "smoke: $tool is missing"; exit 77; }
  done
  export TAVRO_SMOKE_INNER=1
  exec xvfb-run -a -s "-screen 0 800x600x24" "$0" "$build"
fi

# Sanitizer builds: leaks of the desktop's system libraries are not ours.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

shots=$build/screenshots
mkdir -p "$shots"
rm -f "$shots"/*.png
work=$(mktemp -d /tmp/tavro-smoke-XXXXXX)
export HOME=$work XDG_CONFIG_HOME=$work/.config
mkdir -p "$XDG_CONFIG_HOME" "$work/watch" "$work/out" "$work/ftp"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "smoke: FAIL: $*"
  for out in "$work/tavro.out" "$work/queue.out"; do
    [ -f "$out" ] && tail -n 40 "$out"
  done
  exit 1
}
. "$here/common.sh"
shot_window() {   # id file
  import -window "$1" "$shots/$2"
  echo "smoke: saved $shots/$2"
}

# A slow FTP server on loopback, so a download runs long enough to be seen.
# The program's URLs carry no port, so it has to be 21.
head -c 3000000 /dev/urandom >"$work/ftp/big.bin"
ftpd=0
if /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null && ! (exec 3<>/dev/tcp/127.0.0.1/21) 2>/dev/null; then
  /usr/bin/python3 "$here/slow_ftpd.py" "$work/ftp" 21 >"$work/ftpd.log" 2>&1 &
  pids+=($!)
  ftpd=1
fi

# A window manager, when one is there, draws the captions.
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 1
fi

# No tray host yet: standard error says so, and "use" leaves the window
# reachable (minimised, or still shown where nothing can minimise it).
"$build/tavro" >"$work/notray.out" 2>&1 &
notray=$!
pids+=($notray)
wait_for 15 window_named "Preferences - Tavro" || fail "no preferences window without a tray"
grep -q "no notification area" "$work/notray.out" || fail "nothing said about the missing notification area"
alone=$(window_named "Preferences - Tavro")
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$alone")"
xdotool mousemove --window "$alone" $((WIDTH - 40)) $((HEIGHT - 18)) click 1
sleep 1
if command -v xprop >/dev/null; then
  xprop -id "$alone" WM_STATE | grep -Eq 'Iconic|Normal' || fail "\"use\" without a tray withdrew the window"
fi
kill -TERM "$notray"
wait_for 20 bash -c "! kill -0 $notray" || fail "tavro without a tray did not end on SIGTERM"
wait "$notray" && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "tavro without a tray exited with $rc"
echo "smoke: without a tray, \"use\" minimises"

# The tray host along the bottom edge.
trayer --edge bottom --align right --widthtype request --heighttype pixel --height 24 \
  --SetDockType true --transparent false --tint 0xdddddd >/dev/null 2>&1 &
pids+=($!)
wait_for 10 xdotool search --class trayer || fail "trayer did not start"

# The log and progress windows at their designed sizes.
cat >"$XDG_CONFIG_HOME/tavro.ini" <<INI
[pos]
logleft=290
logtop=10
logwidth=289
logheight=347
doleft=10
dotop=330
dowidth=381
[prefs]
period=1
[History]
Tavro\\watch_0=$work/watch
Tavro\\output_0=$work/out
Tavro\\user_0=anonymous
INI

"$build/tavro" >"$work/tavro.out" 2>&1 &
tavro=$!
pids+=($tavro)
wait_for 15 window_named "Preferences - Tavro" || fail "no preferences window"
prefs=$(window_named "Preferences - Tavro")
sleep 1
eval "$(xdotool getwindowgeometry --shell "$prefs")"
[ "$WIDTH" = 261 ] && [ "$HEIGHT" = 284 ] || echo "smoke: note: preferences window is ${WIDTH}x${HEIGHT}"
shot_window "$prefs" preferences.png

# The icon sits inside trayer's window; trayer sizes itself to its icons.
tray=$(xdotool search --name '^panel$' | head -1)
eval "$(xdotool getwindowgeometry --shell "$tray")"
tray_x=$((X + WIDTH / 2)) tray_y=$((Y + HEIGHT / 2))
wait_for 10 test "$(xwininfo -id "$tray" -children | grep -c 'child')" -gt 0 || true
xdotool mousemove "$tray_x" "$tray_y" click 3
sleep 1
import -window root "$shots/tray-menu.png"
echo "smoke: saved $shots/tray-menu.png"
xdotool key Escape

# "Show Log": the left button of the bottom row.
eval "$(xdotool getwindowgeometry --shell "$prefs")"
sleep 0.5
xdotool mousemove --window "$prefs" 40 $((HEIGHT - 18)) click 1
wait_for 10 window_named "Log" || fail "the log window did not open"
log=$(window_named "Log")
sleep 0.5

# "use", then a shortcut: the download shows the progress window.
xdotool mousemove --window "$prefs" $((WIDTH - 40)) $((HEIGHT - 18)) click 1
printf '[InternetShortcut]\r\nURL=ftp://127.0.0.1/big.bin\r\n' >"$work/watch/big.URL"
if [ $ftpd = 1 ] && wait_for 20 window_named "$work/out/big.bin.*"; then
  progress=$(window_named "$work/out/big.bin.*")
  sleep 3
  eval "$(xdotool getwindowgeometry --shell "$progress")"
  [ "$HEIGHT" = 70 ] || fail "progress window is $HEIGHT high"
  shot_window "$progress" progress.png
  import -window root "$shots/downloading.png"
  echo "smoke: saved $shots/downloading.png"
else
  echo "smoke: note: no download ran (port 21 taken or no pyftpdlib); no progress window"
fi
sleep 0.5
shot_window "$log" log.png
import -window root "$shots/desktop.png"
echo "smoke: saved $shots/desktop.png"

# A second program for the same watch folder says so in a box and ends.
"$build/tavro" >"$work/second.out" 2>&1 &
second=$!
pids+=($second)
wait_for 15 window_named "tavro" || fail "no box from the second program"
shot_window "$(window_named tavro)" already-running.png
grep -q "already running for the watch folder $work/watch" "$work/second.out" || fail "the second program said nothing"
xdotool windowactivate --sync "$(window_named tavro)" key Return 2>/dev/null || xdotool key Return
wait_for 30 bash -c "! kill -0 $second" || fail "the second program did not end"
wait "$second" && rc=0 || rc=$?
[ "$rc" = 3 ] || fail "the second program exited with $rc"

kill -TERM "$tavro"
wait_for 20 bash -c "! kill -0 $tavro" || fail "tavro did not end on SIGTERM"
wait "$tavro" && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "tavro exited with $rc"
ini=$XDG_CONFIG_HOME/tavro.ini
grep -q '^prefleft=' "$ini" || fail "settings file not written"
grep -q '^doheight=' "$ini" || fail "progress window position not written"
for f in local remote lnks retries; do
  [ -f "$work/watch/$f.que" ] || fail "$f.que not written"
  [ "$(stat -c %a "$work/watch/$f.que")" = 600 ] || fail "$f.que is not 0600"
done
[ "$(stat -c %a "$ini")" = 600 ] || fail "the settings file is not 0600"

# The queue window and the notifications: a session bus with dunst as the
# notification server, and a queue whose entries end in every state. gone.bin
# is not on the server and has no retry left (given up), missing.bin waits
# for its retry, small.bin arrives, big.bin, more.bin and last.bin download at
# the same time, wait.bin waits for a free session.
if [ $ftpd = 1 ] && command -v dunst >/dev/null && command -v dbus-daemon >/dev/null; then
  head -c 2000 /dev/urandom >"$work/ftp/small.bin"
  cp "$work/ftp/small.bin" "$work/ftp/wait.bin"
  cp "$work/ftp/big.bin" "$work/ftp/more.bin"
  cp "$work/ftp/big.bin" "$work/ftp/last.bin"
  mkdir -p "$work/watch2" "$work/out2"
  dbus-daemon --session --fork --address="unix:path=$work/bus" --print-pid >"$work/bus.pid"
  pids+=($(cat "$work/bus.pid"))
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
  cat >"$work/dunstrc" <<'DUNST'
[global]
    width = 300
    height = 100
    origin = top-right
    offset = 10x10
    font = DejaVu Sans 10
    frame_width = 1
    frame_color = "#555555"
    padding = 8
    horizontal_padding = 8
    icon_position = off
    format = "<b>%s</b>\n%b"
[urgency_normal]
    background = "#ffffff"
    foreground = "#202020"
    timeout = 0
DUNST
  dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
  pids+=($!)
  wait_for 10 bash -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'" ||
    fail "dunst did not take the notification service"
  names=(gone.bin missing.bin small.bin big.bin more.bin last.bin wait.bin)
  retries=(0 5 5 5 5 5 5)
  : >"$work/watch2/remote.que"; : >"$work/watch2/local.que"; : >"$work/watch2/lnks.que"; : >"$work/watch2/retries.que"
  for i in "${!names[@]}"; do
    printf 'ftp://anonymous:secret@127.0.0.1/%s\r\n' "${names[$i]}" >>"$work/watch2/remote.que"
    printf '%s\r\n' "${names[$i]}" >>"$work/watch2/local.que"
    printf '%s\r\n' "$work/watch2/${names[$i]%.bin}.URL" >>"$work/watch2/lnks.que"
    printf '%s\r\n' "${retries[$i]}" >>"$work/watch2/retries.que"
  done
  cat >"$ini" <<INI
[pos]
prefleft=10
preftop=10
queueleft=10
queuetop=330
queuewidth=780
queueheight=200
[prefs]
retrydelay=600
parallel=3
perserver=3
[settings]
showlog=0
showprogress=0
[History]
Tavro\\watch_0=$work/watch2
Tavro\\output_0=$work/out2
Tavro\\user_0=anonymous
INI
  "$build/tavro" >"$work/queue.out" 2>&1 &
  qtavro=$!
  pids+=($qtavro)
  wait_for 15 window_named "Preferences - Tavro" || fail "no preferences window for the queue run"
  prefs=$(window_named "Preferences - Tavro")
  sleep 1
  eval "$(xdotool getwindowgeometry --shell "$prefs")"
  xdotool mousemove --window "$prefs" $((WIDTH - 40)) $((HEIGHT - 18)) click 1
  # "Show queue" from the tray menu, by the keyboard: the third item.
  tray=$(xdotool search --name '^panel$' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$tray")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  sleep 1
  xdotool key Down Down Down Return
  wait_for 10 window_named "Queue" || fail "\"Show queue\" opened no queue window"
  queue=$(window_named "Queue")
  wait_for 30 test -f "$work/out2/small.bin" || fail "small.bin did not arrive"
  for name in big more last; do
    wait_for 30 bash -c "ls $work/out2/.$name.bin.*.part" || fail "$name.bin did not start"
  done
  sleep 3
  shot_window "$queue" queue.png
  eval "$(xdotool getwindowgeometry --shell "$queue")"
  [ "$WIDTH" = 780 ] && [ "$HEIGHT" = 200 ] || echo "smoke: note: queue window is ${WIDTH}x${HEIGHT}"
  notice=$(xdotool search --onlyvisible --class dunst | head -1)
  [ -n "$notice" ] || fail "dunst shows no notification"
  shot_window "$notice" notification.png
  import -window root "$shots/queue-desktop.png"
  echo "smoke: saved $shots/queue-desktop.png"
  kill -TERM "$qtavro"
  wait_for 20 bash -c "! kill -0 $qtavro" || fail "the queue run did not end on SIGTERM"
  wait "$qtavro" && rc=0 || rc=$?
  [ "$rc" = 0 ] || fail "the queue run exited with $rc"
  grep -q "^queuewidth=780" "$ini" || fail "the queue window's size was not kept"
  grep -q '^notify=1' "$ini" || fail "notify not written"
  # During the run the changes are in queue.journal; the end folds them in.
  ! grep -q "/gone.bin" "$work/watch2/remote.que" || fail "gone.bin was not given up"
  [ ! -e "$work/watch2/queue.journal" ] || fail "the journal was not folded at the end"
  grep -q 'wait.bin' "$work/watch2/remote.que" || fail "the queue files lost wait.bin"
  unset DBUS_SESSION_BUS_ADDRESS
  echo "smoke: queue window and notifications shown"
else
  echo "smoke: note: no dunst, dbus-daemon or FTP server; no queue window or notification shots"
fi
echo "smoke: OK"
