#!/usr/bin/env bash
# tavro-ftp ls against curl: the listing of a folder of 100,000 empty files
# from a vsftpd on loopback, in paired rounds that alternate tavro-ftp (A)
# and curl (B), both in active mode, output to /dev/null. Prints the median
# wall time of each side, the median of the pair ratios A/B and the median
# CPU seconds. Both sides must list every name.
#
#   bench/ftp_ls.sh            ROUNDS=5, PORT=2137, BUILD_DIR=build, FILES=100000
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-5}
port=${PORT:-2137}
files=${FILES:-100000}
need vsftpd curl awk
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
[ -x "$tavro_ftp" ] || { echo "build first: $tavro_ftp is missing" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-bench.XXXXXX)
trap 'stop_vsftpd; rm -rf "$work"' EXIT
mkdir -p "$work/root/many"
(cd "$work/root/many" && seq -f 'file%06g.txt' 1 "$files" | xargs -d '\n' touch)
start_vsftpd "$work" 127.0.0.1 "$port"
mode=()
"$tavro_ftp" --help | grep -q -- '--active' && mode=(--active)

list() {
  local side=$1
  if [ "$side" = a ]; then
    timed "$work/t" "$tavro_ftp" ls "${mode[@]}" --port "$port" "ftp://127.0.0.1/many/" > "$work/out"
  else
    timed "$work/t" curl -s -S -P 127.0.0.1 "ftp://127.0.0.1:$port/many/" > "$work/out"
  fi
  local n; n=$(grep -c 'file[0-9]' "$work/out" || true)
  [ "$n" -eq "$files" ] || { echo "side $side listed $n of $files names" >&2; exit 1; }
  cat "$work/t" >> "$work/$side.txt"
}


: > "$work/a.txt"; : > "$work/b.txt"; : > "$work/ratio.txt"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then list a; list b; else list b; list a; fi
  paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/b.txt") |
    awk '{print ($5 > 0 ? $1 / $5 : 0)}' >> "$work/ratio.txt"
done
printf 'cores: %s; rounds: %s; %s files; tavro-ftp: %s\n' "$(nproc)" "$rounds" "$files" "$tavro_ftp"
printf '| wall A s | wall B s | wall A/B (median of pairs) | cpu A s | cpu B s |\n|---|---|---|---|---|\n'
awk -v aw="$(col 1 "$work/a.txt")" -v bw="$(col 1 "$work/b.txt")" -v r="$(median < "$work/ratio.txt")" \
    -v ac="$(cpu "$work/a.txt")" -v bc="$(cpu "$work/b.txt")" 'BEGIN {
  printf "| %.2f | %.2f | %.2f | %.2f | %.2f |\n", aw, bw, r, ac, bc }'
