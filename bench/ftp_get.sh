#!/usr/bin/env bash
# Downloads a 1 GiB and a 100 MiB file of random bytes from a vsftpd on
# loopback, 5 paired rounds alternating tavro-ftp (A) and curl in active mode
# (B), into /dev/shm. Prints medians of wall time, CPU time and peak memory,
# and the median of the per-pair ratios A/B. Every download is compared with
# the original.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-5}
port=${PORT:-2135}
work=$(mktemp -d /dev/shm/tavro-bench.XXXXXX)
trap 'stop_vsftpd; rm -rf "$work"' EXIT
[ -x "$tavro_ftp" ] || { echo "build first: $tavro_ftp is missing" >&2; exit 1; }

mkdir -p "$work/root"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/root/1GiB.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom > "$work/root/100MiB.bin"
start_vsftpd "$work" 127.0.0.1 "$port"

printf 'cores: %s\n' "$(nproc)"
for f in 1GiB.bin 100MiB.bin; do
  : > "$work/a.txt"; : > "$work/b.txt"; : > "$work/ratio.txt"
  for r in $(seq 1 "$rounds"); do
    rm -f "$work/out"
    timed "$work/t" "$tavro_ftp" get --port "$port" "ftp://127.0.0.1/$f" "$work/out"
    cmp -s "$work/out" "$work/root/$f" || { echo "tavro-ftp: $f differs" >&2; exit 1; }
    read -r aw au as am < "$work/t"; echo "$aw $au $as $am" >> "$work/a.txt"
    rm -f "$work/out"
    timed "$work/t" curl -s -P 127.0.0.1 -o "$work/out" "ftp://127.0.0.1:$port/$f"
    cmp -s "$work/out" "$work/root/$f" || { echo "curl: $f differs" >&2; exit 1; }
    read -r bw bu bs bm < "$work/t"; echo "$bw $bu $bs $bm" >> "$work/b.txt"
    awk -v a="$aw" -v b="$bw" 'BEGIN {print (b > 0 ? a / b : 0)}' >> "$work/ratio.txt"
  done
  rm -f "$work/out"
  aw=$(awk '{print $1}' "$work/a.txt" | median); bw=$(awk '{print $1}' "$work/b.txt" | median)
  ac=$(awk '{print $2 + $3}' "$work/a.txt" | median); bc=$(awk '{print $2 + $3}' "$work/b.txt" | median)
  am=$(awk '{print $4}' "$work/a.txt" | median); bm=$(awk '{print $4}' "$work/b.txt" | median)
  ratio=$(median < "$work/ratio.txt")
  cratio=$(awk -v a="$ac" -v b="$bc" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  printf '%s: wall tavro-ftp %ss curl %ss, median ratio %.2f; cpu tavro-ftp %ss curl %ss, ratio %s; peak rss tavro-ftp %d KiB curl %d KiB\n' \
    "$f" "$aw" "$bw" "$ratio" "$ac" "$bc" "$cratio" "$am" "$bm"
done
