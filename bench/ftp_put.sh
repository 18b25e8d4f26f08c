#!/usr/bin/env bash
# tavro-ftp put against curl -T: a 256 MiB file of random bytes from
# /dev/shm to a vsftpd on loopback that writes into /dev/shm, in paired
# rounds that alternate tavro-ftp (A) and curl (B), both in active mode.
# Prints the median wall time of each side, the median of the pair ratios
# A/B, the median user + system CPU seconds of each side and their ratio.
# Every upload is compared with the original byte for byte.
#
#   bench/ftp_put.sh            ROUNDS=5, PORT=2136, BUILD_DIR=build, SIZE_MIB=256
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-5}
port=${PORT:-2136}
size_mib=${SIZE_MIB:-256}
need vsftpd curl cmp awk
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
[ -x "$tavro_ftp" ] || { echo "build first: $tavro_ftp is missing" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-bench.XXXXXX)
trap 'stop_vsftpd; rm -rf "$work"' EXIT
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/upload.bin"
WRITABLE=up start_vsftpd "$work" 127.0.0.1 "$port"
# Pairs run in the same data mode; the tool names it once it has a choice.
mode=()
"$tavro_ftp" --help | grep -q -- '--active' && mode=(--active)

# send SIDE: one timed upload, checked against the original; appends
# "wall user sys maxrss_kib" to $work/SIDE.txt.
send() {
  local side=$1 target=$work/root/up/put.bin
  rm -f "$target"
  if [ "$side" = a ]; then
    timed "$work/t" "$tavro_ftp" put "${mode[@]}" --port "$port" "$work/upload.bin" "ftp://127.0.0.1/up/put.bin"
  else
    timed "$work/t" curl -s -S -P 127.0.0.1 -T "$work/upload.bin" "ftp://127.0.0.1:$port/up/put.bin"
  fi
  cmp -s "$target" "$work/upload.bin" || { echo "side $side: the upload differs from the original" >&2; exit 1; }
  rm -f "$target"
  cat "$work/t" >> "$work/$side.txt"
}


: > "$work/a.txt"; : > "$work/b.txt"; : > "$work/ratio.txt"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then send a; send b; else send b; send a; fi
  paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/b.txt") |
    awk '{print ($5 > 0 ? $1 / $5 : 0)}' >> "$work/ratio.txt"
done
printf 'cores: %s; rounds: %s; %s MiB; tavro-ftp: %s\n' "$(nproc)" "$rounds" "$size_mib" "$tavro_ftp"
printf '| wall A s | wall B s | wall A/B (median of pairs) | cpu A s | cpu B s | cpu A/B |\n|---|---|---|---|---|---|\n'
awk -v aw="$(col 1 "$work/a.txt")" -v bw="$(col 1 "$work/b.txt")" -v r="$(median < "$work/ratio.txt")" \
    -v ac="$(cpu "$work/a.txt")" -v bc="$(cpu "$work/b.txt")" 'BEGIN {
  printf "| %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", aw, bw, r, ac, bc, (bc > 0 ? ac / bc : 0) }'
