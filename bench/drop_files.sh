#!/usr/bin/env bash
# Many small files from the drop: COUNT (1000) shortcuts of 1 KiB files
# written at once into the watch folder of a running build/tavro --headless
# (defaults: parallel 3, datamode auto), timed from the first drop to the
# last file in the output folder, every file compared; against curl with
# every URL in one process (-K, passive, one after the other) and lftp
# mirror (passive) when installed, in ROUNDS paired rounds. OUT_DIR puts
# every side's output folder there (an ext4 folder, say; default /dev/shm).
# A's CPU is the program's user + system time over the same span
# (/proc/PID/stat), per file; B's from GNU time. STRACE=1 adds one run of A
# under strace -c -f and prints its system calls per file.
#
#   sudo bench/drop_files.sh   ROUNDS=3, COUNT=1000, OUT_DIR=/dev/shm,
#                              BUILD_DIR=build, ADDRESS=127.0.0.N, STRACE=0
#
# Port 21 needs root: the links carry no port.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-3}
count=${COUNT:-1000}
address=${ADDRESS:-127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))}
need vsftpd curl cmp awk python3
[ "$(id -u)" -eq 0 ] || { echo "port 21 needs root" >&2; exit 1; }
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
have_lftp=0
command -v lftp > /dev/null 2>&1 && have_lftp=1
hz=$(getconf CLK_TCK)

work=$(mktemp -d /dev/shm/tavro-dropbench.XXXXXX)
outs=$(mktemp -d "${OUT_DIR:-/dev/shm}/tavro-dropbench-out.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  stop_vsftpd
  rm -rf "$work" "$outs"
}
trap cleanup EXIT
mkdir -p "$work/root/set"
for i in $(seq 1 "$count"); do head -c 1024 /dev/urandom > "$work/root/set/f$i.bin"; done
start_vsftpd "$work" "$address" 21

check() { # DIR NAME
  local i
  for i in $(seq 1 "$count"); do
    cmp -s "$1/f$i.bin" "$work/root/set/f$i.bin" || { echo "$2: f$i.bin differs or is missing" >&2; exit 1; }
  done
}
cpu_of() { awk -v hz="$hz" '{sub(/^.*\) /, ""); print ($12 + $13) / hz}' "/proc/$1/stat"; }

# run_app [WRAP...]: one run; appends "seconds cpu" to a.txt (not when wrapped).
run_app() {
  local home=$work/home
  rm -rf "$home" "$outs/a"
  mkdir -p "$home/.config" "$home/watch" "$outs/a"
  printf '[prefs]\r\nperiod=60\r\nretries=0\r\ntimeout=30\r\n[settings]\r\nsavelog=0\r\nshowlog=0\r\nshowprogress=1\r\n[History]\r\nTavro\\user_0=anonymous\r\nTavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' \
    "$home/watch" "$outs/a" > "$home/.config/tavro.ini"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$@" "$tavro" --headless > "$work/log" 2>&1 &
  pid=$!
  local app=$pid
  [ $# -eq 0 ] || { sleep 1; app=$(pgrep -P "$pid" | head -n 1); }
  sleep 0.5
  local c0 c1 span
  c0=$(cpu_of "$app")
  span=$(python3 - "$home/watch" "$outs/a" "ftp://$address/set" "$count" <<'PY'
import os, sys, time
watch, out, base, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
t0 = time.monotonic()
for i in range(1, n + 1):
    with open(os.path.join(watch, "f%d.URL" % i), "w") as f:
        f.write("[InternetShortcut]\r\nURL=%s/f%d.bin\r\n" % (base, i))
names = set("f%d.bin" % i for i in range(1, n + 1))
end = t0 + 600
while time.monotonic() < end:
    if names.issubset(os.listdir(out)):
        print("%.3f" % (time.monotonic() - t0))
        sys.exit(0)
    time.sleep(0.001)
sys.exit("not every file arrived in 600 s")
PY
)
  c1=$(cpu_of "$app")
  # Wrapped, the program itself ends; strace writes its counts then.
  kill -TERM "$app"; wait "$pid" 2>/dev/null || true; pid=
  check "$outs/a" program
  [ $# -eq 0 ] || return 0
  echo "$span $(awk -v a="$c0" -v b="$c1" 'BEGIN {print b - a}')" >> "$work/a.txt"
}

run_curl() {
  local i
  rm -rf "$outs/b"; mkdir -p "$outs/b"
  : > "$work/curl.cfg"
  for i in $(seq 1 "$count"); do
    printf 'url = "ftp://%s/set/f%d.bin"\noutput = "%s/b/f%d.bin"\n' "$address" "$i" "$outs" "$i" >> "$work/curl.cfg"
  done
  timed "$work/b.time" curl -s -K "$work/curl.cfg"
  check "$outs/b" curl
  awk '{print $1, $2 + $3}' "$work/b.time" >> "$work/b.txt"
}

run_lftp() {
  rm -rf "$outs/c"; mkdir -p "$outs/c"
  timed "$work/c.time" lftp -e "set ftp:passive-mode on; mirror /set $outs/c/set; quit" "ftp://$address" > /dev/null
  check "$outs/c/set" lftp
  awk '{print $1, $2 + $3}' "$work/c.time" >> "$work/c.txt"
}

: > "$work/a.txt"; : > "$work/b.txt"; : > "$work/c.txt"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then
    run_app; run_curl; [ $have_lftp = 0 ] || run_lftp
  else
    [ $have_lftp = 0 ] || run_lftp; run_curl; run_app
  fi
done
pair() { paste -d' ' "$work/a.txt" "$1" | awk -v c="$2" '{print ($(c + 2) > 0 ? $c / $(c + 2) : 0)}' | median; }
printf 'files: %s x 1 KiB; rounds: %s; output folders in %s (%s)\n' "$count" "$rounds" "${OUT_DIR:-/dev/shm}" \
  "$(stat -f -c %T "$outs")"
printf '| side | wall s | CPU s | CPU per file µs |\n|---|---|---|---|\n'
for s in a b c; do
  [ -s "$work/$s.txt" ] || continue
  w=$(col 1 "$work/$s.txt") c=$(col 2 "$work/$s.txt")
  printf '| %s | %s | %s | %.0f |\n' "$s" "$w" "$c" "$(awk -v c="$c" -v n="$count" 'BEGIN {print c / n * 1e6}')"
done
printf 'A/B wall %.2f, CPU %.2f' "$(pair "$work/b.txt" 1)" "$(pair "$work/b.txt" 2)"
[ ! -s "$work/c.txt" ] || printf '; A/C wall %.2f' "$(pair "$work/c.txt" 1)"
echo
echo "A = tavro --headless from the first drop to the last file, B = curl -K, C = lftp mirror (passive)"
if [ "${STRACE:-0}" = 1 ]; then
  run_app strace -c -f -o "$work/strace.txt"
  awk -v n="$count" '/total$/ {printf "system calls per file under strace (start and end included): %.0f\n", $3 / n}' "$work/strace.txt"
  head -n 22 "$work/strace.txt"
fi
