#!/usr/bin/env bash
# One queue change at 1,000, 10,000 and 100,000 entries: CPU time and bytes
# written per change, folds included, with the journal (A) and with
# [prefs] queuejournal=0, every change rewriting the four files (B). The
# queue stays at its length while the changes alternate between removing the
# head and appending an entry, each committed (flushed) as the program does.
# Runs in ROUNDS rounds alternating which side goes first; prints medians.
#
#   bench/queue_drain.sh        ROUNDS=3, BUILD_DIR=build, DIR=/dev/shm
#                               (DIR: where the watch folder goes; a disk
#                               folder adds the flushes' waits to the wall)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
dir=${DIR:-/dev/shm}
ninja -C "$build_dir" -j 4 queue_drain > /dev/null
bin=$build_dir/bench/queue_drain
work=$(mktemp -d "$dir/tavro-queuebench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# changes per run: the journal's runs are long enough to hold a fold.
a_changes() { echo $(( $1 * 2 + 2000 )); }
b_changes() { case $1 in 1000) echo 2000 ;; 10000) echo 400 ;; *) echo 40 ;; esac; }
run() { # entries mode changes -> "cpu_s bytes wall_s" per change
  rm -rf "$work/w"; mkdir "$work/w"
  "$bin" "$work/w" "$1" "$3" "$2" | awk '{print $4, $5, $6}'
}
printf '| entries | A cpu per change | A bytes per change | A wall per change | B cpu per change | B bytes per change | B wall per change | cpu B/A |\n|---|---|---|---|---|---|---|---|\n'
for n in 1000 10000 100000; do
  : > "$work/a"; : > "$work/b"
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      run "$n" journal "$(a_changes "$n")" >> "$work/a"; run "$n" files "$(b_changes "$n")" >> "$work/b"
    else
      run "$n" files "$(b_changes "$n")" >> "$work/b"; run "$n" journal "$(a_changes "$n")" >> "$work/a"
    fi
  done
  col() { awk -v c="$1" '{print $c}' "$2" | median; }
  awk -v n="$n" -v ac="$(col 1 "$work/a")" -v ab="$(col 2 "$work/a")" -v aw="$(col 3 "$work/a")" \
      -v bc="$(col 1 "$work/b")" -v bb="$(col 2 "$work/b")" -v bw="$(col 3 "$work/b")" \
    'BEGIN {printf "| %d | %.1f µs | %.0f B | %.1f µs | %.2f ms | %.2f MB | %.2f ms | %.0f× |\n", n, ac*1e6, ab, aw*1e6, bc*1e3, bb/1e6, bw*1e3, (ac > 0 ? bc/ac : 0)}'
done
echo "A = journal (default), B = queuejournal=0 (four files per change); folder in $dir"
