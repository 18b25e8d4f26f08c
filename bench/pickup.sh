#!/usr/bin/env bash
# From a dropped shortcut to its download: DROPS (20) shortcuts dropped one
# by one into the watch folder of build/tavro --headless while a large
# download from the same vsftpd runs (the server sends it at RATE bytes a
# second, so it lasts the whole run). Each shortcut is written and closed
# (as `printf > file` does) and then watched by a poll every 0.2 ms: taken
# is its removal (the link is in the queue and on the disk), started is its
# download's part file or file appearing in the output folder. Prints the
# median and the worst of each, in milliseconds, and checks that the large
# download was still running at the last drop and that every file arrived.
#
#   sudo bench/pickup.sh   DROPS=20, PARALLEL= (the default, 3), PORT=21,
#                          BUILD_DIR=build, ADDRESS=127.0.0.N, RATE=4000000
#
# PARALLEL=1 shows the design's rule: every shortcut waits for the end of
# the running download.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
drops=${DROPS:-20}
port=${PORT:-21}
rate=${RATE:-4000000}
address=${ADDRESS:-127.0.$((RANDOM % 200 + 20)).$((RANDOM % 200 + 20))}
need vsftpd python3 cmp
[ "$(id -u)" -eq 0 ] || { echo "vsftpd needs root" >&2; exit 1; }
[ -x "$tavro" ] || { echo "build first: $tavro is missing" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-pickup.XXXXXX)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  stop_vsftpd
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root"
# Long enough for every drop, whatever the machine.
head -c $((rate * (drops / 2 + 20))) /dev/urandom > "$work/root/big.bin"
for i in $(seq 1 "$drops"); do head -c 1024 /dev/urandom > "$work/root/s$i.bin"; done
VSFTPD_EXTRA="anon_max_rate=$rate" start_vsftpd "$work" "$address" "$port"

home=$work/home
mkdir -p "$home/.config" "$home/watch" "$home/out"
{
  printf '[prefs]\r\nperiod=60\r\nretries=0\r\ntimeout=30\r\n'
  [ -z "${PARALLEL:-}" ] || printf 'parallel=%s\r\n' "$PARALLEL"
  printf '[settings]\r\nsavelog=0\r\nshowlog=0\r\nshowprogress=1\r\n'
  printf '[History]\r\nTavro\\user_0=anonymous\r\nTavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' "$home/watch" "$home/out"
} > "$home/.config/tavro.ini"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  "$tavro" --headless > "$work/log" 2>&1 &
pid=$!

port_part=
[ "$port" = 21 ] || port_part=:$port
python3 - "$home/watch" "$home/out" "ftp://$address$port_part" "$drops" <<'PY'
import glob, os, statistics, sys, time
watch, out, base, drops = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def write_shortcut(name, url):
    with open(os.path.join(watch, name), "w") as f:
        f.write("[InternetShortcut]\r\nURL=%s\r\n" % url)

def wait(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.0002)
    return False

def started(name):
    return os.path.exists(os.path.join(out, name)) or bool(glob.glob(os.path.join(out, "." + name + ".*.part")))

write_shortcut("big.URL", base + "/big.bin")
if not wait(lambda: started("big.bin"), 30):
    sys.exit("the large download did not start")
time.sleep(0.5)
taken, begun = [], []
for i in range(1, drops + 1):
    name = "s%d.URL" % i
    t0 = time.monotonic()
    write_shortcut(name, "%s/s%d.bin" % (base, i))
    if not wait(lambda: not os.path.exists(os.path.join(watch, name)), 120):
        sys.exit("%s was not taken in 120 s" % name)
    taken.append((time.monotonic() - t0) * 1000)
    if not wait(lambda: started("s%d.bin" % i), 120):
        sys.exit("s%d.bin did not start in 120 s" % i)
    begun.append((time.monotonic() - t0) * 1000)
    time.sleep(0.2)
running = not os.path.exists(os.path.join(out, "big.bin"))
print("drops: %d, the large download still running at the last: %s" % (drops, "yes" if running else "NO"))
print("| from the drop | median ms | worst ms |")
print("|---|---|---|")
print("| taken (shortcut gone, link on the disk) | %.1f | %.1f |" % (statistics.median(taken), max(taken)))
print("| download started (part file there) | %.1f | %.1f |" % (statistics.median(begun), max(begun)))
PY
# Every small file must arrive whole; the large one need not be waited for.
for i in $(seq 1 "$drops"); do
  for _ in $(seq 1 600); do [ -e "$home/out/s$i.bin" ] && break; sleep 0.1; done
  cmp -s "$work/root/s$i.bin" "$home/out/s$i.bin" || { echo "s$i.bin differs or is missing" >&2; exit 1; }
done
echo "every small file arrived whole"
