#!/usr/bin/env bash
# The watch-folder scan at scale: build/tavro --headless with a watch folder
# holding N shortcut files (1, 1000 and 10000 by default), each a distinct
# ftp:// link. Measures the time from the start of the program until every
# shortcut has been taken into the queue files and deleted, in ROUNDS rounds,
# and prints the medians, the scan's share beyond the one-shortcut run and
# its cost per shortcut: a cost per shortcut that stays flat from 1000 to
# 10000 means the scan grows linearly. The links point at a loopback address
# where nothing listens, so the downloads the driver starts fail at once.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
sizes=${SIZES:-"1 1000 10000"}
address=${ADDRESS:-127.0.0.99}
work=$(mktemp -d /dev/shm/tavro-scan.XXXXXX 2>/dev/null || mktemp -d)
pid=
# A failing command would end the trap early under set -e.
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
tavro=${TAVRO:-$tavro}
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }

now_ms() { date +%s%3N; }

# one_run N: milliseconds from start until the last shortcut is gone.
one_run() {
  local n=$1 home=$work/home
  rm -rf "$home"
  mkdir -p "$home/.config" "$home/watch" "$home/out"
  printf '[prefs]\r\nperiod=1\r\nretries=0\r\ntimeout=5\r\n[settings]\r\nsavelog=0\r\nshowlog=0\r\nshowprogress=0\r\n[History]\r\nTavro\\user_0=anonymous\r\nTavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' \
    "$home/watch" "$home/out" > "$home/.config/tavro.ini"
  for i in $(seq 1 "$n"); do
    printf '[InternetShortcut]\r\nURL=ftp://%s/pub/File%05d.zip\r\n' "$address" "$i" > "$home/watch/link$i.URL"
  done
  local start end
  start=$(now_ms)
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$tavro" --headless > "$work/stdout" 2>&1 &
  pid=$!
  # Bounded: a minute at most.
  for _ in $(seq 1 3000); do
    if [ -z "$(find "$home/watch" -maxdepth 1 -name '*.URL' -print -quit)" ]; then break; fi
    sleep 0.02
  done
  end=$(now_ms)
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=
  if [ -n "$(find "$home/watch" -maxdepth 1 -name '*.URL' -print -quit)" ]; then
    echo "N=$n: shortcuts left after a minute" >&2; exit 1
  fi
  # Every link reached the queue (the driver may have dropped a few since).
  local queued started
  queued=$(grep -c . "$home/watch/remote.que" || true)
  started=$(grep -c '^Starting download' "$work/stdout" || true)
  if [ $((queued + started)) -lt "$n" ]; then
    echo "N=$n: only $queued queued and $started started" >&2; exit 1
  fi
  echo $((end - start))
}

printf 'cores: %s  rounds: %s  (the first scan is due 1000 ms after the start)\n' "$(nproc)" "$rounds"
declare -A med
for n in $sizes; do
  : > "$work/t.txt"
  for _ in $(seq 1 "$rounds"); do one_run "$n" >> "$work/t.txt"; done
  med[$n]=$(median < "$work/t.txt")
  printf 'N=%-6s start to empty watch folder: median %s ms (%s)\n' "$n" "${med[$n]}" "$(tr '\n' ' ' < "$work/t.txt")"
done
base=${med[1]:-}
if [ -n "$base" ]; then
  for n in $sizes; do
    [ "$n" -le 1 ] && continue
    awk -v n="$n" -v t="${med[$n]}" -v b="$base" \
      'BEGIN { s = t - b; printf "N=%-6s scan beyond the one-shortcut run: %d ms, %.1f us per shortcut\n", n, s, s * 1000 / n }'
  done
fi
