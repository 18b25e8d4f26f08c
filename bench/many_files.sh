#!/usr/bin/env bash
# Many small files: 1,000 files of 1 KiB and 100 files of 1 MiB from a vsftpd
# on port 21 of a loopback address of its own, in ROUNDS paired rounds that
# alternate which side goes first.
#   A: build/tavro --headless, every shortcut in the watch folder before the
#      start; A's time runs from its first "Starting download" to the
#      "server disconnected" line after its last "received" one (one login
#      serves a run of entries, so there may be one such line in all), after
#      which every file must be complete and the queue empty.
#   B: curl with every URL in one process, passive (EPSV) as A is with its
#      default datamode=auto.
#   C, D: lftp mirror with passive mode off and on, when lftp is installed.
# Prints medians and the median of the pair ratios A/B (and A/C, A/D).
#
#   sudo bench/many_files.sh    ROUNDS=3, BUILD_DIR=build, ADDRESS=127.0.0.N,
#                               SETS="1000x1024 100x1048576"
#
# Port 21 needs root: ftp:// links carry no port.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
sets=${SETS:-1000x1024 100x1048576}
address=${ADDRESS:-127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))}
need vsftpd curl cmp awk
[ "$(id -u)" -eq 0 ] || { echo "port 21 needs root" >&2; exit 1; }
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }
have_lftp=0
command -v lftp > /dev/null 2>&1 && have_lftp=1

work=$(mktemp -d /dev/shm/tavro-manybench.XXXXXX)
cleanup() {
  if [ -n "$headless_pid" ]; then kill "$headless_pid" 2>/dev/null || true; fi
  stop_vsftpd
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root"
start_vsftpd "$work" "$address" 21

# check DIR COUNT NAME: every file of the set arrived whole.
check() {
  local d=$1 count=$2 name=$3 i
  for i in $(seq 1 "$count"); do
    cmp -s "$d/f$i.bin" "$work/root/$name/f$i.bin" || { echo "$4: f$i.bin differs or is missing" >&2; exit 1; }
  done
}

# ended COUNT LOG: the seconds from the first "Starting download" to the
# session's end after the COUNT-th file; fails while that has not come.
ended() {
  awk -v n="$1" '/Starting download/ && !t0 {t0 = $1}
                 / received$/ {++k}
                 /server disconnected/ && k >= n && !t1 {t1 = $1}
                 END {if (!t0 || !t1) exit 1; printf "%.3f\n", t1 - t0}' "$2"
}

run_app() { # count name -> seconds appended to a.txt
  local count=$1 name=$2 home=$work/home i
  tavro_home "$home"
  for i in $(seq 1 "$count"); do
    shortcut "$home/watch/f$i.URL" "ftp://$address/$name/f$i.bin"
  done
  run_headless "$home" "$work/log" ended "$count" "$work/log"
  check "$home/out" "$count" "$name" program
  [ ! -s "$home/watch/remote.que" ] || { echo "program: entries still queued" >&2; exit 1; }
  ended "$count" "$work/log" >> "$work/a.txt" ||
    { echo "program: the downloads did not finish" >&2; tail "$work/log" >&2; exit 1; }
}

run_curl() { # count name
  local count=$1 name=$2 i
  rm -rf "$work/curl"; mkdir -p "$work/curl"
  : > "$work/curl.cfg"
  for i in $(seq 1 "$count"); do
    printf 'url = "ftp://%s/%s/f%d.bin"\noutput = "%s/curl/f%d.bin"\n' "$address" "$name" "$i" "$work" "$i" >> "$work/curl.cfg"
  done
  local t0 t1
  t0=$EPOCHREALTIME
  curl -s -K "$work/curl.cfg"
  t1=$EPOCHREALTIME
  check "$work/curl" "$count" "$name" curl
  elapsed "$t0" "$t1" >> "$work/b.txt"
}

run_lftp() { # count name passive out
  local count=$1 name=$2 passive=$3 out=$4 t0 t1
  rm -rf "$work/lftp"; mkdir -p "$work/lftp"
  t0=$EPOCHREALTIME
  lftp -e "set ftp:passive-mode $passive; mirror /$name $work/lftp/$name; quit" "ftp://$address" > /dev/null
  t1=$EPOCHREALTIME
  check "$work/lftp/$name" "$count" "$name" lftp
  elapsed "$t0" "$t1" >> "$work/$out"
}

printf 'cores: %s; rounds: %s; server %s:21; lftp: %s\n' "$(nproc)" "$rounds" "$address" \
  "$([ $have_lftp = 1 ] && echo yes || echo 'not installed, left out')"
printf '| set | A tavro s | B curl s | A/B | C lftp active s | A/C | D lftp passive s | A/D |\n|---|---|---|---|---|---|---|---|\n'
for s in $sets; do
  count=${s%x*} size=${s#*x} name=set$s
  mkdir -p "$work/root/$name"
  for i in $(seq 1 "$count"); do head -c "$size" /dev/urandom > "$work/root/$name/f$i.bin"; done
  : > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"; : > "$work/d.txt"
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      run_app "$count" "$name"; run_curl "$count" "$name"
      if [ $have_lftp = 1 ]; then run_lftp "$count" "$name" off c.txt; run_lftp "$count" "$name" on d.txt; fi
    else
      if [ $have_lftp = 1 ]; then run_lftp "$count" "$name" on d.txt; run_lftp "$count" "$name" off c.txt; fi
      run_curl "$count" "$name"; run_app "$count" "$name"
    fi
  done
  ratio() { paste -d' ' "$work/a.txt" "$1" | awk '{print ($2 > 0 ? $1 / $2 : 0)}' | median; }
  a=$(median < "$work/a.txt") b=$(median < "$work/b.txt")
  if [ $have_lftp = 1 ]; then
    c=$(median < "$work/c.txt") d=$(median < "$work/d.txt") rc=$(ratio "$work/c.txt") rd=$(ratio "$work/d.txt")
  else
    c=- d=- rc=- rd=-
  fi
  printf '| %s × %s B | %s | %s | %.2f | %s | %s | %s | %s |\n' "$count" "$size" "$a" "$b" "$(ratio "$work/b.txt")" "$c" "$rc" "$d" "$rd"
done
echo "A = tavro --headless (first Starting download to the session end after the last file), B = curl, one process, passive; every file compared"
