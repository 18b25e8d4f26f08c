#!/usr/bin/env bash
# Parallel downloads over a delayed link: 100 files of 1 MiB spread over four
# servers (25 each), and 200 files of 16 KiB on one server. Client and
# servers sit in two network namespaces joined by a link that holds every
# frame DELAY_MS (20 ms) each way (vde2's hub and wirefilter, see
# start_delayed_link in lib.sh); one vsftpd per server, each on port 21 of
# an address of its own. Every side runs in the client's namespace; ROUNDS
# paired rounds reverse the order of the sides every other round, and every
# file a side fetched is compared byte for byte.
#   A: tavro --headless with the defaults (parallel=3, perserver=2), every
#      shortcut in the watch folder before the start; its time runs from
#      its first "Starting download" to the line of the last file's arrival
#      ("NAME received"), after which the queue must be empty.
#   B: the same with --parallel 1.
#   C: lftp mirror --parallel=3, one lftp for the run, the servers' folders
#      one after the other: at most three transfers at a time, as A. Start
#      to exit.
#   D: aria2c -j 3 -x 2 with every URL in one input file. Start to exit.
#   E: (more than one server) one lftp mirror --parallel=3 a server, all at
#      once: up to three transfers a server. Start to the last one's exit.
# Prints medians and the medians of the pair ratios A/C, A/D, A/E, A over
# the better of C and D in its round, and B/A, then the targets.
#
#   sudo bench/parallel.sh   ROUNDS=3, BUILD_DIR=build, DELAY_MS=20,
#                            SETS="100x1048576x4 200x16384x1" (files x bytes
#                            x servers), ORDER=grouped (a server's files
#                            next to each other in the queue) or mixed (the
#                            servers in turn), LOGS=DIR (keeps every run's
#                            log and vsftpd's protocol logs there),
#                            A_OPTIONS="--perserver 3" (options for A, to
#                            see what another setting would give)
#
# Needs root: network namespaces, tap devices and port 21.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
sets=${SETS:-100x1048576x4 200x16384x1}
delay=${DELAY_MS:-20}
order=${ORDER:-grouped}
logs=${LOGS:-}
read -ra a_options <<< "${A_OPTIONS:-}"
need vsftpd lftp aria2c vde_switch wirefilter ping ip cmp awk
[ "$(id -u)" -eq 0 ] || { echo "network namespaces and port 21 need root" >&2; exit 1; }
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }
case $order in grouped|mixed) ;; *) echo "ORDER is grouped or mixed" >&2; exit 1 ;; esac
servers=1
for s in $sets; do [ "${s##*x}" -le "$servers" ] || servers=${s##*x}; done

work=$(mktemp -d /dev/shm/tavro-parallelbench.XXXXXX)
side_pids=()
cleanup() {
  local p
  for p in $headless_pid "${side_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  stop_vsftpd
  stop_delayed_link
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_delayed_link "$work" "$delay" "$servers"
client=$link_client
for k in $(seq 1 "$servers"); do
  extra=
  [ -z "$logs" ] || extra=$(printf 'xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=%s' "$work/srv$k/protocol.log")
  VSFTPD_EXTRA=$extra NETNS=$link_server start_vsftpd "$work/srv$k" "${link_server_addrs[k - 1]}" 21
done
[ -z "$logs" ] || mkdir -p "$logs"

# server_of I COUNT SERVERS: the server (1..SERVERS) that holds file I.
server_of() {
  if [ "$order" = grouped ]; then echo $(( ($1 - 1) * $3 / $2 + 1 )); else echo $(( ($1 - 1) % $3 + 1 )); fi
}
url_of() { # i count servers name
  echo "ftp://${link_server_addrs[$(server_of "$1" "$2" "$3") - 1]}/$4/f$1.bin"
}

# check DIR COUNT SERVERS NAME SIDE: every file of the set arrived whole.
check() {
  local d=$1 count=$2 servers=$3 name=$4 i
  for i in $(seq 1 "$count"); do
    cmp -s "$d/f$i.bin" "$work/srv$(server_of "$i" "$count" "$servers")/root/$name/f$i.bin" ||
      { echo "$5: f$i.bin differs or is missing" >&2; exit 1; }
  done
}

# keep SIDE: with LOGS, the side's log and each server's protocol log of the
# run go to LOGS as SET-rROUND-SIDE.*.
keep() {
  [ -n "$logs" ] || return 0
  local k
  [ ! -e "$work/log" ] || mv "$work/log" "$logs/$name-r$r-$1.log"
  for k in $(seq 1 "$servers"); do
    if [ -s "$work/srv$k/protocol.log" ]; then
      cat "$work/srv$k/protocol.log" > "$logs/$name-r$r-$1.srv$k.log"
      : > "$work/srv$k/protocol.log"
    fi
  done
}

# arrived COUNT LOG: the seconds from the first "Starting download" to the
# COUNT-th arrival; fails while that has not come.
arrived() {
  awk -v n="$1" '/Starting download/ && !t0 {t0 = $1}
                 / received$/ && ++k == n {t1 = $1}
                 END {if (!t0 || !t1) exit 1; printf "%.3f\n", t1 - t0}' "$2"
}

run_tavro() { # out side count servers name [options...]
  local out=$1 side=$2 count=$3 servers=$4 name=$5 home=$work/home i
  shift 5
  tavro_home "$home"
  for i in $(seq 1 "$count"); do shortcut "$home/watch/f$i.URL" "$(url_of "$i" "$count" "$servers" "$name")"; done
  NETNS=$client run_headless "$home" "$work/log" arrived "$count" "$work/log" -- "$@"
  check "$home/out" "$count" "$servers" "$name" "$side"
  [ ! -s "$home/watch/remote.que" ] || { echo "$side: entries still queued" >&2; exit 1; }
  [ "$(grep -c ' received$' "$work/log")" -eq "$count" ] || { echo "$side: not one arrival line a file" >&2; exit 1; }
  arrived "$count" "$work/log" >> "$work/$out" ||
    { echo "$side: the downloads did not finish" >&2; tail "$work/log" >&2; exit 1; }
  keep "$side"
}

# lftp_script SERVER NAME DIR: the commands that mirror the set's folder of
# one server into DIR.
lftp_script() {
  local debug=
  [ -z "$logs" ] || debug="debug -t -o $work/lftp$1.log 3; "
  echo "${debug}open ftp://${link_server_addrs[$1 - 1]}; mirror --parallel=3 /$2 $3; "
}

run_lftp_turn() { # out count servers name
  local out=$1 count=$2 servers=$3 name=$4 dir=$work/got script= k t0 t1
  rm -rf "$dir" "$work"/lftp*.log; mkdir -p "$dir"
  for k in $(seq 1 "$servers"); do script+=$(lftp_script "$k" "$name" "$dir"); done
  t0=$EPOCHREALTIME
  ip netns exec "$client" lftp -c "$script" > /dev/null
  t1=$EPOCHREALTIME
  check "$dir" "$count" "$servers" "$name" "lftp in turn"
  elapsed "$t0" "$t1" >> "$work/$out"
  [ -z "$logs" ] || cat "$work"/lftp*.log > "$work/log"
  keep lftp
}

run_lftp_together() { # out count servers name
  local out=$1 count=$2 servers=$3 name=$4 dir=$work/got k p t0 t1
  rm -rf "$dir" "$work"/lftp*.log; mkdir -p "$dir"
  t0=$EPOCHREALTIME
  for k in $(seq 1 "$servers"); do
    ip netns exec "$client" lftp -c "$(lftp_script "$k" "$name" "$dir")" > /dev/null &
    side_pids+=($!)
  done
  for p in "${side_pids[@]}"; do wait "$p" || { echo "lftp at once: a mirror failed" >&2; exit 1; }; done
  t1=$EPOCHREALTIME
  side_pids=()
  check "$dir" "$count" "$servers" "$name" "lftp at once"
  elapsed "$t0" "$t1" >> "$work/$out"
  [ -z "$logs" ] || cat "$work"/lftp*.log > "$work/log"
  keep lftp-at-once
}

run_aria2() { # out count servers name
  local out=$1 count=$2 servers=$3 name=$4 dir=$work/got i t0 t1 level
  rm -rf "$dir"; mkdir -p "$dir"
  for i in $(seq 1 "$count"); do printf '%s\n  out=f%d.bin\n' "$(url_of "$i" "$count" "$servers" "$name")" "$i"; done > "$work/aria2.txt"
  # Its log counts the transfers whose "226" it did not see and waited for
  # until its time-out (60 s).
  level=info
  [ -z "$logs" ] || level=debug
  rm -f "$work/log"
  t0=$EPOCHREALTIME
  ip netns exec "$client" aria2c -q -j 3 -x 2 -d "$dir" -i "$work/aria2.txt" --log="$work/log" --log-level=$level
  t1=$EPOCHREALTIME
  check "$dir" "$count" "$servers" "$name" aria2c
  elapsed "$t0" "$t1" >> "$work/$out"
  grep -c 'Timeout before receiving transfer complete' "$work/log" >> "$work/stalls.txt" || true
  keep aria2c
}

# ratio NUM DEN: the median of the pair ratios of two files of times.
ratio() { paste -d' ' "$work/$1" "$work/$2" | awk '{print ($2 > 0 ? $1 / $2 : 0)}' | median; }
# verdict RATIO OP LIMIT
verdict() { awk -v r="$1" -v l="$3" -v op="$2" 'BEGIN {ok = op == "<=" ? r <= l : r >= l; print (ok ? "met" : "missed")}'; }

printf 'cores: %s; rounds: %s; delay %s ms each way; queue order: %s; A: tavro --headless %s\n' \
  "$(nproc)" "$rounds" "$delay" "$order" "${A_OPTIONS:-(the defaults)}"
printf '| set | A defaults s | B parallel=1 s | C lftp in turn s | D aria2c s | E lftp at once s | A/C | A/D | A/best of C, D | A/E | B/A |\n|---|---|---|---|---|---|---|---|---|---|---|\n'
targets= stalls=
for s in $sets; do
  count=${s%%x*} rest=${s#*x}
  size=${rest%x*} nserv=${rest#*x}
  name=set$s
  for i in $(seq 1 "$count"); do
    k=$(server_of "$i" "$count" "$nserv")
    mkdir -p "$work/srv$k/root/$name"
    head -c "$size" /dev/urandom > "$work/srv$k/root/$name/f$i.bin"
  done
  : > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"; : > "$work/d.txt"; : > "$work/e.txt"; : > "$work/stalls.txt"
  sides=(A B C D)
  [ "$nserv" -le 1 ] || sides+=(E)
  for r in $(seq 1 "$rounds"); do
    order_now=("${sides[@]}")
    if [ $((r % 2)) -eq 0 ]; then
      order_now=()
      for ((j = ${#sides[@]} - 1; j >= 0; j--)); do order_now+=("${sides[j]}"); done
    fi
    for side in "${order_now[@]}"; do
      case $side in
        A) run_tavro a.txt defaults "$count" "$nserv" "$name" "${a_options[@]}" ;;
        B) run_tavro b.txt parallel1 "$count" "$nserv" "$name" --parallel 1 ;;
        C) run_lftp_turn c.txt "$count" "$nserv" "$name" ;;
        D) run_aria2 d.txt "$count" "$nserv" "$name" ;;
        E) run_lftp_together e.txt "$count" "$nserv" "$name" ;;
      esac
    done
  done
  paste -d' ' "$work/c.txt" "$work/d.txt" | awk '{print ($1 < $2 ? $1 : $2)}' > "$work/best.txt"
  a=$(median < "$work/a.txt") b=$(median < "$work/b.txt") c=$(median < "$work/c.txt") d=$(median < "$work/d.txt")
  ab=$(ratio a.txt best.txt) ba=$(ratio b.txt a.txt)
  if [ "$nserv" -gt 1 ]; then e=$(median < "$work/e.txt") ae=$(printf '%.2f' "$(ratio a.txt e.txt)"); else e=- ae=-; fi
  printf '| %s × %s B, %s server(s) | %s | %s | %s | %s | %s | %.2f | %.2f | %.2f | %s | %.2f |\n' \
    "$count" "$size" "$nserv" "$a" "$b" "$c" "$d" "$e" "$(ratio a.txt c.txt)" "$(ratio a.txt d.txt)" "$ab" "$ae" "$ba"
  stalls+="$s: aria2c runs that waited out its time-out for a 226 it had missed: $(awk '$1 > 0 {n++} END {print n + 0}' "$work/stalls.txt") of $rounds ($(paste -sd' ' "$work/stalls.txt") transfers)"$'\n'
  targets+=$(printf '%s: A/best of C, D %.2f <= 1.1: %s' "$s" "$ab" "$(verdict "$ab" '<=' 1.1)")$'\n'
  if [ "$nserv" -gt 1 ]; then
    targets+=$(printf '%s: B/A %.2f >= 2.5: %s' "$s" "$ba" "$(verdict "$ba" '>=' 2.5)")$'\n'
  fi
  rm -rf "$work"/srv*/root/"$name"
done
echo "A, B = tavro --headless, first Starting download to the last file's arrival line; C, D, E start to exit; every file compared"
printf '%s' "$stalls"
printf 'targets:\n%s' "$targets"
