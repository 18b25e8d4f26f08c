#!/usr/bin/env bash
# A folder link: a tree of 1,000 files in 50 folders (sizes from 1 KiB to
# 4 MiB, spread evenly on a log scale) from a vsftpd on port 21, in ROUNDS
# paired rounds that alternate which side goes first, on two links:
#   loopback: the server on a loopback address of its own, every side here;
#   delayed:  client and server in two network namespaces joined by the
#             delayed link of bench/parallel.sh (start_delayed_link in
#             lib.sh), every frame held DELAY_MS (20 ms) each way; every
#             side runs in the client's namespace.
# Sides:
#   A: build/tavro --headless with one folder shortcut in the watch folder
#      before the start and its defaults (parallel=3, perserver=2); A's time
#      runs from its "Listing folder" line to the folder's "FOLDER: N files
#      received" line, after which every file must be whole and the queue
#      empty.
#   B: lftp -e 'mirror --parallel=3'.
#   C: wget -m (one connection).
# Prints medians and the median of the pair ratios A/B and A/C for each
# link, then the target (A/B <= 1.2).
#
#   sudo bench/mirror.sh    ROUNDS=3, BUILD_DIR=build, LINKS="loopback
#                           delayed" (one of them alone, or both),
#                           DELAY_MS=20, ADDRESS=127.0.0.N (the loopback
#                           server), FILES=1000, FOLDERS=50, LOGS=DIR
#                           (keeps A's stamped log of every run there),
#                           A_OPTIONS="--perserver 3" (options for A, to
#                           see what another setting would give)
#
# Needs root: port 21 (ftp:// links carry no port), and for the delayed
# link network namespaces and tap devices.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
files=${FILES:-1000}
folders=${FOLDERS:-50}
links=${LINKS:-loopback delayed}
delay=${DELAY_MS:-20}
logs=${LOGS:-}
read -ra a_options <<< "${A_OPTIONS:-}"
loopback_address=${ADDRESS:-127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))}
need vsftpd lftp wget cmp awk diff
for link in $links; do
  case $link in
    loopback) ;;
    delayed) need vde_switch wirefilter ping ip ;;
    *) echo "LINKS holds loopback, delayed or both" >&2; exit 1 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "port 21 and network namespaces need root" >&2; exit 1; }
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-mirrorbench.XXXXXX)
cleanup() {
  if [ -n "$headless_pid" ]; then kill "$headless_pid" 2>/dev/null || true; fi
  stop_vsftpd
  stop_delayed_link
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
[ -z "$logs" ] || mkdir -p "$logs"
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

# same DIR NAME: the tree arrived whole there.
same() { diff -rq "$work/root/tree" "$1" > /dev/null || { echo "$2: the tree differs" >&2; diff -rq "$work/root/tree" "$1" | head >&2; exit 1; }; }

# ended LOG: the seconds from "Listing folder" to the folder's notification.
ended() {
  awk '/Listing folder/ && !t0 {t0 = $1}
       /^[0-9.]+ tree: [0-9]+ files received, 0 given up$/ && !t1 {t1 = $1}
       END {if (!t0 || !t1) exit 1; printf "%.3f\n", t1 - t0}' "$1"
}

# The link's client namespace (empty on loopback) and server address.
client= address=

run_app() {
  local home=$work/home
  tavro_home "$home"
  shortcut "$home/watch/tree.URL" "ftp://$address/tree/"
  NETNS=$client run_headless "$home" "$work/log" ended "$work/log" -- "${a_options[@]}"
  [ -z "$logs" ] || cp "$work/log" "$logs/$link-r$r-tavro.log"
  same "$home/out/tree" program
  [ ! -s "$home/watch/remote.que" ] || { echo "program: entries still queued" >&2; exit 1; }
  ended "$work/log" >> "$work/a.txt" ||
    { echo "program: the folder did not finish" >&2; tail "$work/log" >&2; exit 1; }
}

run_lftp() {
  local t0 t1
  rm -rf "$work/lftp"; mkdir -p "$work/lftp"
  t0=$EPOCHREALTIME
  in_netns "$client" lftp -e "mirror --parallel=3 /tree $work/lftp/tree; quit" "ftp://$address" > /dev/null
  t1=$EPOCHREALTIME
  same "$work/lftp/tree" lftp
  elapsed "$t0" "$t1" >> "$work/b.txt"
}

run_wget() {
  local t0 t1
  rm -rf "$work/wget"; mkdir -p "$work/wget"
  t0=$EPOCHREALTIME
  (cd "$work/wget" && in_netns "$client" wget -q -m -nH "ftp://$address/tree/")
  t1=$EPOCHREALTIME
  # wget leaves a .listing file in each folder.
  find "$work/wget" -name .listing -delete
  same "$work/wget/tree" wget
  elapsed "$t0" "$t1" >> "$work/c.txt"
}

ratio() { paste -d' ' "$work/a.txt" "$1" | awk '{print ($2 > 0 ? $1 / $2 : 0)}' | median; }

printf 'cores: %s; rounds: %s; %s files in %s folders, %s bytes; A: tavro --headless %s\n' "$(nproc)" "$rounds" \
  "$files" "$folders" "$total" "${A_OPTIONS:-(the defaults)}"
rows= targets=
for link in $links; do
  if [ "$link" = delayed ]; then
    mkdir -p "$work/link"
    start_delayed_link "$work/link" "$delay" 1
    client=$link_client address=${link_server_addrs[0]}
    NETNS=$link_server start_vsftpd "$work" "$address" 21
    name="delayed, $delay ms each way"
  else
    client= address=$loopback_address
    start_vsftpd "$work" "$address" 21
    name=loopback
  fi
  echo "$name: server $address:21"
  : > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      run_app; run_lftp; run_wget
    else
      run_wget; run_lftp; run_app
    fi
  done
  stop_vsftpd
  [ "$link" != delayed ] || stop_delayed_link
  a=$(median < "$work/a.txt") b=$(median < "$work/b.txt") c=$(median < "$work/c.txt") ab=$(ratio "$work/b.txt")
  rows+=$(printf '| %s | %s | %s | %.2f | %s | %.2f |' "$name" "$a" "$b" "$ab" "$c" "$(ratio "$work/c.txt")")$'\n'
  targets+=$(printf '%s: A/B %.2f <= 1.2: %s' "$name" "$ab" \
    "$(awk -v r="$ab" 'BEGIN {print (r <= 1.2 ? "met" : "missed")}')")$'\n'
done
printf '| link | A tavro s | B lftp --parallel=3 s | A/B | C wget -m s | A/C |\n|---|---|---|---|---|---|\n%s' "$rows"
echo "A = tavro --headless, one folder shortcut (Listing folder to the folder's notification); every tree compared"
printf 'targets:\n%s' "$targets"
