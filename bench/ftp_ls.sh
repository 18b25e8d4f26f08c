#!/usr/bin/env bash
# tavro-ftp ls against curl: the listing of a folder of 100,000 empty files
# from a vsftpd on loopback, in rounds that rotate tavro-ftp (A), curl (B)
# and curl --ftp-method nocwd (C), all in active mode, output to /dev/null.
# curl changes into the folder and lists it with a bare LIST; A sends one
# "LIST /many/", and so does C ("LIST many"), which tells the server's share
# of the difference from the client's. Prints the median wall time of each
# side, the medians of the pair ratios A/B and A/C, the median CPU
# seconds and the median peak resident set (MB). Every side must list every
# name.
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
  local side=$1 t0 t1
  t0=$EPOCHREALTIME
  if [ "$side" = a ]; then
    timed "$work/t" "$tavro_ftp" ls "${mode[@]}" --port "$port" "ftp://127.0.0.1/many/" > "$work/out"
  elif [ "$side" = b ]; then
    timed "$work/t" curl -s -S -P 127.0.0.1 "ftp://127.0.0.1:$port/many/" > "$work/out"
  else
    timed "$work/t" curl -s -S -P 127.0.0.1 --ftp-method nocwd "ftp://127.0.0.1:$port/many/" > "$work/out"
  fi
  t1=$EPOCHREALTIME
  local n; n=$(grep -c 'file[0-9]' "$work/out" || true)
  [ "$n" -eq "$files" ] || { echo "side $side listed $n of $files names" >&2; exit 1; }
  # GNU time gives the wall time in hundredths; the shell's clock in
  # microseconds tells runs apart that differ by a few percent.
  awk -v w="$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", b - a}')" '{$1 = w; print}' "$work/t" >> "$work/$side.txt"
}


: > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"; : > "$work/ratio.txt"; : > "$work/ratio_c.txt"
for r in $(seq 1 "$rounds"); do
  case $((r % 3)) in
    1) list a; list b; list c ;;
    2) list b; list c; list a ;;
    0) list c; list a; list b ;;
  esac
  paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/b.txt") |
    awk '{print ($5 > 0 ? $1 / $5 : 0)}' >> "$work/ratio.txt"
  paste -d' ' <(tail -n 1 "$work/a.txt") <(tail -n 1 "$work/c.txt") |
    awk '{print ($5 > 0 ? $1 / $5 : 0)}' >> "$work/ratio_c.txt"
done
printf 'cores: %s; rounds: %s; %s files; tavro-ftp: %s\n' "$(nproc)" "$rounds" "$files" "$tavro_ftp"
printf '| wall A s | wall B s | wall C s | wall A/B (median of pairs) | wall A/C (median of pairs) | cpu A s | cpu B s | cpu C s | peak A MB | peak B MB |\n|---|---|---|---|---|---|---|---|---|---|\n'
awk -v aw="$(col 1 "$work/a.txt")" -v bw="$(col 1 "$work/b.txt")" -v cw="$(col 1 "$work/c.txt")" \
    -v r="$(median < "$work/ratio.txt")" -v rc="$(median < "$work/ratio_c.txt")" \
    -v ac="$(cpu "$work/a.txt")" -v bc="$(cpu "$work/b.txt")" -v cc="$(cpu "$work/c.txt")" \
    -v am="$(col 4 "$work/a.txt")" -v bm="$(col 4 "$work/b.txt")" 'BEGIN {
  printf "| %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.1f | %.1f |\n", aw, bw, cw, r, rc, ac, bc, cc, am / 1024, bm / 1024 }'
echo "A = tavro-ftp ls, B = curl (CWD, then LIST), C = curl --ftp-method nocwd (one LIST of the path)"
