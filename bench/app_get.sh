#!/usr/bin/env bash
# The whole program against tavro-ftp: the same 1 GiB file of random bytes
# from a vsftpd on port 21 of a loopback address of its own, in ROUNDS paired
# rounds. A is build/tavro --headless with a temporary settings folder: a
# shortcut is dropped into its watch folder, and A's time is that of its
# transfer, from its log line "Starting download" to "server disconnected",
# after which the file must be complete and the queue empty. B is
# build/tavro-ftp get from the same server. Prints the medians, the median
# of the pair ratios A/B, A's CPU seconds during the transfer, and the time
# from the drop to the end (which adds up to one scan period and one driver
# tick of waiting).
#
# Then, unless IDLE=0, the idle program: CPU seconds over IDLE_SECONDS (60)
# with an empty queue and a scan period of 1 second, as a share of one core.
#
#   sudo bench/app_get.sh       ROUNDS=3, BUILD_DIR=build, ADDRESS=127.0.0.N,
#                               IDLE=1, IDLE_SECONDS=60
#
# Port 21 needs root: ftp:// links carry no port.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
address=${ADDRESS:-127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))}
need vsftpd cmp awk stat
[ "$(id -u)" -eq 0 ] || { echo "port 21 needs root" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
for b in "$tavro" "$tavro_ftp"; do
  [ -x "$b" ] || { echo "build first: $b is missing" >&2; exit 1; }
done
free_kib=$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')
[ "$free_kib" -gt $((2200 * 1024)) ] || { echo "/dev/shm needs 2.2 GiB free" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-appbench.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  stop_vsftpd
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/root/1GiB.bin"
size=$(stat -c %s "$work/root/1GiB.bin")
start_vsftpd "$work" "$address" 21
url="ftp://$address/1GiB.bin"
hz=$(getconf CLK_TCK)

# Each line of the program's standard output with the time it came.
stamp() { local l; while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }
# User + system CPU seconds of a process so far.
cpu_of() { awk -v hz="$hz" '{sub(/^.*\) /, ""); print ($12 + $13) / hz}' "/proc/$1/stat"; }
stamp_of() { awk -v t="$1" 'index($0, t) {print $1; exit}' "$work/log"; }

# settings HOME: a settings file and empty folders under HOME.
settings() {
  local home=$1
  rm -rf "$home"
  mkdir -p "$home/.config" "$home/watch" "$home/out"
  printf '[prefs]\r\nperiod=1\r\nretries=0\r\ntimeout=30\r\n[settings]\r\nsavelog=0\r\nshowlog=0\r\nshowprogress=1\r\n[History]\r\nTavro\\user_0=anonymous\r\nTavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' \
    "$home/watch" "$home/out" > "$home/.config/tavro.ini"
}

# run_app: one download through the program; appends
# "transfer_s cpu_s drop_to_end_s" to $work/a.txt.
run_app() {
  local home=$work/home
  settings "$home"
  : > "$work/log"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$tavro" --headless > >(stamp > "$work/log") 2>&1 &
  pid=$!
  sleep 0.5
  local cpu0 drop
  cpu0=$(cpu_of "$pid")
  drop=$EPOCHREALTIME
  printf '[InternetShortcut]\r\nURL=%s\r\n' "$url" > "$home/watch/big.URL"
  # Bounded: two minutes at most.
  local i
  for i in $(seq 1 1200); do
    grep -q 'server disconnected' "$work/log" && break
    sleep 0.1
  done
  local cpu1
  cpu1=$(cpu_of "$pid")
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
  sleep 0.2
  local t0 t1
  t0=$(stamp_of 'Starting download') t1=$(stamp_of 'server disconnected')
  [ -n "$t0" ] && [ -n "$t1" ] || { echo "the program did not finish the download:" >&2; cat "$work/log" >&2; exit 1; }
  cmp -s "$home/out/1GiB.bin" "$work/root/1GiB.bin" || { echo "program: the file differs" >&2; exit 1; }
  [ ! -s "$home/watch/remote.que" ] || { echo "program: the entry is still queued" >&2; exit 1; }
  rm -f "$home/out/1GiB.bin"
  awk -v t0="$t0" -v t1="$t1" -v d="$drop" -v c0="$cpu0" -v c1="$cpu1" \
    'BEGIN {printf "%.3f %.2f %.3f\n", t1 - t0, c1 - c0, t1 - d}' >> "$work/a.txt"
}

run_tool() {
  rm -f "$work/out"
  timed "$work/t" "$tavro_ftp" get "$url" "$work/out"
  cmp -s "$work/out" "$work/root/1GiB.bin" || { echo "tavro-ftp: the file differs" >&2; exit 1; }
  rm -f "$work/out"
  cat "$work/t" >> "$work/b.txt"
}

: > "$work/a.txt"; : > "$work/b.txt"; : > "$work/ratio.txt"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then run_app; run_tool; else run_tool; run_app; fi
  paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/b.txt") |
    awk '{print ($4 > 0 ? $1 / $4 : 0)}' >> "$work/ratio.txt"
done
printf 'cores: %s; rounds: %s; server %s:21\n' "$(nproc)" "$rounds" "$address"
printf '| file | transfer A s | wall B s | A/B (median of pairs) | cpu A s | cpu B s | drop to end A s |\n|---|---|---|---|---|---|---|\n'
awk -v a="$(col 1 "$work/a.txt")" -v b="$(col 1 "$work/b.txt")" -v r="$(median < "$work/ratio.txt")" \
    -v ca="$(col 2 "$work/a.txt")" -v cb="$(awk '{print $2 + $3}' "$work/b.txt" | median)" -v d="$(col 3 "$work/a.txt")" \
  'BEGIN {printf "| 1GiB.bin | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", a, b, r, ca, cb, d}'
echo "A = tavro --headless (Starting download to server disconnected), B = tavro-ftp get; files identical, queue empty"

if [ "${IDLE:-1}" = 1 ]; then
  idle=${IDLE_SECONDS:-60}
  settings "$work/home"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    "$tavro" --headless > /dev/null 2>&1 &
  pid=$!
  sleep 2   # past start-up and the first scan
  c0=$(cpu_of "$pid"); t0=$EPOCHREALTIME
  sleep "$idle"
  c1=$(cpu_of "$pid"); t1=$EPOCHREALTIME
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
  awk -v c0="$c0" -v c1="$c1" -v t0="$t0" -v t1="$t1" \
    'BEGIN {printf "idle program, empty queue, scan period 1 s: %.2f CPU s in %.0f s = %.2f %% of one core\n", c1 - c0, t1 - t0, 100 * (c1 - c0) / (t1 - t0)}'
fi
