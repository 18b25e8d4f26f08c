#!/usr/bin/env bash
# tavro-ftp against curl: a 1 GiB and a 100 MiB file of random bytes from a
# vsftpd on loopback, downloaded into /dev/shm in paired rounds that
# alternate tavro-ftp (A) and curl in active mode (B). Prints per size the
# median wall time of each side and the median of the pair ratios A/B, the
# median user + system CPU seconds of each side and their ratio, and the
# peak resident memory of each side. Every download is compared with the
# original byte for byte.
#
# With FLOOR=1 (the default) each round also runs C, bench/chunk_floor.cpp:
# the same retrieval with blocking calls and no message loop, moving the data
# in 2048-byte chunks the way tavro-ftp's layers do (a 1 MiB read-ahead, a
# 64 KiB collection per write). It shows how much of A's time the loop and
# the components add; its table gives the median of the pair ratios A/C.
#
#   bench/ftp_get.sh            ROUNDS=5, PORT=2135, BUILD_DIR=build, FLOOR=1
#
# CORES=11-14 (a taskset list) pins the whole run to those cores: the script
# itself with what it starts (file making, comparing), the server and every
# side, so a run shares the machine with other work on other cores.
# OUT_DIR=FOLDER writes the downloads there (a disk folder) instead of
# /dev/shm. BUSY=1 keeps the cores loaded by side processes for the whole
# run, one busy loop pinned to each core of CORES (every core of the machine
# without CORES); they stop with the script.
#
# Measured with GNU time (/usr/bin/time): it gives CPU and peak memory per
# run, which the figures need, and keeps the pairs side by side.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-5}
port=${PORT:-2135}
floor=${FLOOR:-1}
cores=${CORES:-}
busy=${BUSY:-0}
need vsftpd curl cmp awk
pin=()
busy_cores=$(seq 0 $(($(nproc --all) - 1)))
if [ -n "$cores" ]; then
  need taskset
  pin=(taskset -c "$cores")
  # Everything started from here on inherits the cores.
  taskset -p -c "$cores" $$ >/dev/null
  busy_cores=$(expand_cores "$cores")
fi
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
[ -x "$tavro_ftp" ] || { echo "build first: $tavro_ftp is missing" >&2; exit 1; }
free_kib=$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')
[ "$free_kib" -gt $((2300 * 1024)) ] || { echo "/dev/shm needs 2.3 GiB free" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-bench.XXXXXX)
out=${OUT_DIR:-$work}/tavro-bench-out.$$
busy_pids=()
# Never fails: it runs in the exit trap under set -e.
stop_busy() {
  local p
  for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${busy_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  busy_pids=()
}
trap 'stop_busy; stop_vsftpd; rm -rf "$work" "$out"' EXIT
mkdir -p "$work/root"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/root/1GiB.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/root/100MiB.bin"
start_vsftpd "$work" 127.0.0.1 "$port"
# Sessions are forked from the listener and keep its cores.
[ -n "$cores" ] && taskset -p -c "$cores" "$vsftpd_pid" >/dev/null
if [ "$busy" = 1 ]; then
  for c in $busy_cores; do
    taskset -c "$c" bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
fi
# Active mode on both sides, as curl -P is.
mode=()
"$tavro_ftp" --help | grep -q -- '--active' && mode=(--active)
if [ "$floor" = 1 ]; then
  need c++
  c++ -O2 -std=c++20 -o "$work/chunk_floor" "$bench_root/bench/chunk_floor.cpp"
fi

# fetch SIDE FILE: one timed download into $out, checked against the
# original; appends "wall user sys maxrss_kib" to $work/SIDE.txt.
fetch() {
  local side=$1 f=$2
  rm -f "$out"
  if [ "$side" = a ]; then
    timed "$work/t" "${pin[@]}" "$tavro_ftp" get "${mode[@]}" --silent --port "$port" "ftp://127.0.0.1/$f" "$out"
  elif [ "$side" = c ]; then
    timed "$work/t" "${pin[@]}" "$work/chunk_floor" "$port" "/$f" "$out" > /dev/null
  else
    timed "$work/t" "${pin[@]}" curl -s -S -P 127.0.0.1 -o "$out" "ftp://127.0.0.1:$port/$f"
  fi
  cmp -s "$out" "$work/root/$f" || { echo "side $side: $f differs from the original" >&2; exit 1; }
  rm -f "$out"
  cat "$work/t" >> "$work/$side.txt"
}


: > "$work/floor.md"
busy_text=$busy
[ "$busy" = 1 ] && busy_text="1 (cores $(echo $busy_cores | tr ' ' ','))"
printf 'cores: %s; rounds: %s; tavro-ftp: %s; pinned to: %s; into: %s; busy: %s\n' "$(nproc --all)" "$rounds" "$tavro_ftp" \
  "${cores:-none}" "$(dirname "$out")" "$busy_text"
printf '| file | wall A s | wall B s | wall A/B (median of pairs) | cpu A s | cpu B s | cpu A/B | peak rss A MiB | peak rss B MiB |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for f in 1GiB.bin 100MiB.bin; do
  : > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"; : > "$work/ratio.txt"; : > "$work/ratio_c.txt"
  for r in $(seq 1 "$rounds"); do
    # Alternate which side goes first, so neither always runs on a warm cache.
    if [ $((r % 2)) -eq 1 ]; then fetch a "$f"; fetch b "$f"; else fetch b "$f"; fetch a "$f"; fi
    if [ "$floor" = 1 ]; then
      fetch c "$f"
      paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/c.txt") |
        awk '{print ($5 > 0 ? $1 / $5 : 0)}' >> "$work/ratio_c.txt"
    fi
    paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/b.txt") |
      awk '{print ($5 > 0 ? $1 / $5 : 0)}' >> "$work/ratio.txt"
  done
  aw=$(col 1 "$work/a.txt"); bw=$(col 1 "$work/b.txt")
  ac=$(cpu "$work/a.txt"); bc=$(cpu "$work/b.txt")
  am=$(col 4 "$work/a.txt"); bm=$(col 4 "$work/b.txt")
  ratio=$(median < "$work/ratio.txt")
  awk -v f="$f" -v aw="$aw" -v bw="$bw" -v r="$ratio" -v ac="$ac" -v bc="$bc" -v am="$am" -v bm="$bm" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f |\n",
      f, aw, bw, r, ac, bc, (bc > 0 ? ac / bc : 0), am / 1024, bm / 1024 }'
  if [ "$floor" = 1 ]; then
    cw=$(col 1 "$work/c.txt"); cc=$(cpu "$work/c.txt")
    rc=$(median < "$work/ratio_c.txt")
    awk -v f="$f" -v cw="$cw" -v cc="$cc" -v bw="$bw" -v bc="$bc" -v rc="$rc" -v ac="$ac" 'BEGIN {
      printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
        f, cw, (bw > 0 ? cw / bw : 0), rc, cc, (bc > 0 ? cc / bc : 0), (cc > 0 ? ac / cc : 0) }' >> "$work/floor.md"
  fi
done
echo "A = tavro-ftp get, B = curl -s -P 127.0.0.1 (active mode); all downloads identical to the originals"
if [ "$floor" = 1 ]; then
  echo
  echo "C = bench/chunk_floor.cpp, the same download in 2048-byte chunks without a message loop:"
  printf '| file | wall C s | wall C/B | wall A/C (median of pairs) | cpu C s | cpu C/B | cpu A/C |\n|---|---|---|---|---|---|---|\n'
  cat "$work/floor.md"
fi
