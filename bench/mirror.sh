#!/usr/bin/env bash
# A folder link: a tree of 1,000 files in 50 folders (sizes from 1 KiB to
# 4 MiB, spread evenly on a log scale) from a vsftpd on port 21 of a
# loopback address of its own, in ROUNDS paired rounds that alternate which
# side goes first.
#   A: build/tavro --headless with one folder shortcut in the watch folder
#      before the start and its default parallel=3; A's time runs from its
#      "Listing folder" line to the folder's "FOLDER: N files received"
#      line, after which every file must be whole and the queue empty.
#   B: lftp -e 'mirror --parallel=3'.
#   C: wget -m (one connection).
# Prints medians and the median of the pair ratios A/B and A/C.
#
#   sudo bench/mirror.sh    ROUNDS=3, BUILD_DIR=build, ADDRESS=127.0.0.N,
#                           FILES=1000, FOLDERS=50
#
# Port 21 needs root: ftp:// links carry no port. Loopback only: a link
# with a delay needs the delayed-link helper of bench/lib.sh, which this
# branch does not have.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
files=${FILES:-1000}
folders=${FOLDERS:-50}
address=${ADDRESS:-127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))}
need vsftpd lftp wget cmp awk diff
[ "$(id -u)" -eq 0 ] || { echo "port 21 needs root" >&2; exit 1; }
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-mirrorbench.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  stop_vsftpd
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root/tree"
# The tree: folder k of `folders` holds files i with i % folders == k; sizes
# 1 KiB * 4096^(i/files), so from 1 KiB to 4 MiB.
for k in $(seq 0 $((folders - 1))); do mkdir -p "$work/root/tree/d$((k % 10))/e$k"; done
total=0
for i in $(seq 0 $((files - 1))); do
  size=$(awk -v i="$i" -v n="$files" 'BEGIN {printf "%d", 1024 * 4096 ^ (i / n)}')
  total=$((total + size))
  head -c "$size" /dev/urandom > "$work/root/tree/d$(( (i % folders) % 10 ))/e$((i % folders))/f$i.bin"
done
start_vsftpd "$work" "$address" 21
stamp() { local l; while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }

# same DIR NAME: the tree arrived whole there.
same() { diff -rq "$work/root/tree" "$1" > /dev/null || { echo "$2: the tree differs" >&2; diff -rq "$work/root/tree" "$1" | head >&2; exit 1; }; }

# ended LOG: the seconds from "Listing folder" to the folder's notification.
ended() {
  awk '/Listing folder/ && !t0 {t0 = $1}
       /^[0-9.]+ tree: [0-9]+ files received, 0 given up$/ && !t1 {t1 = $1}
       END {if (!t0 || !t1) exit 1; printf "%.3f\n", t1 - t0}' "$1"
}

run_app() {
  local home=$work/home i
  rm -rf "$home"
  mkdir -p "$home/.config" "$home/watch" "$home/out"
  printf '[prefs]\r\nperiod=1\r\nretries=0\r\ntimeout=30\r\n[settings]\r\nsavelog=0\r\nshowlog=0\r\nshowprogress=1\r\n[History]\r\nTavro\\user_0=anonymous\r\nTavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' \
    "$home/watch" "$home/out" > "$home/.config/tavro.ini"
  printf '[InternetShortcut]\r\nURL=ftp://%s/tree/\r\n' "$address" > "$home/watch/tree.URL"
  : > "$work/log"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$tavro" --headless > >(stamp > "$work/log") 2>&1 &
  pid=$!
  # Bounded: ten minutes at most.
  for i in $(seq 1 6000); do
    ended "$work/log" > /dev/null && break
    sleep 0.1
  done
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
  sleep 0.3
  same "$home/out/tree" program
  [ ! -s "$home/watch/remote.que" ] || { echo "program: entries still queued" >&2; exit 1; }
  ended "$work/log" >> "$work/a.txt" ||
    { echo "program: the folder did not finish" >&2; tail "$work/log" >&2; exit 1; }
}

run_lftp() {
  local t0 t1
  rm -rf "$work/lftp"; mkdir -p "$work/lftp"
  t0=$EPOCHREALTIME
  lftp -e "mirror --parallel=3 /tree $work/lftp/tree; quit" "ftp://$address" > /dev/null
  t1=$EPOCHREALTIME
  same "$work/lftp/tree" lftp
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}' >> "$work/b.txt"
}

run_wget() {
  local t0 t1
  rm -rf "$work/wget"; mkdir -p "$work/wget"
  t0=$EPOCHREALTIME
  (cd "$work/wget" && wget -q -m -nH "ftp://$address/tree/")
  t1=$EPOCHREALTIME
  # wget leaves a .listing file in each folder.
  find "$work/wget" -name .listing -delete
  same "$work/wget/tree" wget
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f\n", b - a}' >> "$work/c.txt"
}

printf 'cores: %s; rounds: %s; server %s:21; %s files in %s folders, %s bytes\n' "$(nproc)" "$rounds" "$address" \
  "$files" "$folders" "$total"
: > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    run_app; run_lftp; run_wget
  else
    run_wget; run_lftp; run_app
  fi
done
ratio() { paste -d' ' "$work/a.txt" "$1" | awk '{print ($2 > 0 ? $1 / $2 : 0)}' | median; }
a=$(median < "$work/a.txt") b=$(median < "$work/b.txt") c=$(median < "$work/c.txt")
printf '| link | A tavro s | B lftp --parallel=3 s | A/B | C wget -m s | A/C |\n|---|---|---|---|---|---|\n'
printf '| loopback | %s | %s | %.2f | %s | %.2f |\n' "$a" "$b" "$(ratio "$work/b.txt")" "$c" "$(ratio "$work/c.txt")"
echo "A = tavro --headless, one folder shortcut (Listing folder to the folder's notification); every tree compared"
