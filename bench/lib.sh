# Shared pieces of the benchmark scripts: a vsftpd on loopback or in a
# network namespace, a delayed link between two namespaces, the program's
# settings and timing. Sourced, not run.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# BUILD_DIR picks another build folder (default: build/ of the clone).
build_dir=${BUILD_DIR:-$bench_root/build}
tavro_ftp=$build_dir/tavro-ftp
tavro=$build_dir/tavro

# need CMD...: stops with a message when a tool is missing.
need() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 || { echo "missing: $c (see scripts/setup)" >&2; exit 1; }
  done
}

# in_netns NS CMD...: runs CMD in the network namespace NS, or here when NS
# is empty.
in_netns() {
  local ns=$1; shift
  if [ -n "$ns" ]; then ip netns exec "$ns" "$@"; else "$@"; fi
}

# start_vsftpd WORKDIR ADDRESS PORT: serves WORKDIR/root anonymously. With
# WRITABLE=NAME, anonymous uploads go into WORKDIR/root/NAME; with NETNS=NS
# the server runs in that network namespace. Each call adds a server:
# stop_vsftpd stops them all.
vsftpd_pids=()
start_vsftpd() {
  local work=$1 addr=$2 port=$3 upload=NO run=()
  mkdir -p "$work/root" "$work/empty"
  if [ -n "${WRITABLE:-}" ]; then
    mkdir -p "$work/root/$WRITABLE"
    chmod 777 "$work/root/$WRITABLE"
    upload=YES
  fi
  chmod 555 "$work/root"
  # The server's unprivileged user must reach the root folder.
  chmod 755 "$work"
  cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=$addr
listen_port=$port
background=NO
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
local_enable=NO
write_enable=$upload
anon_upload_enable=$upload
anon_umask=022
port_enable=YES
pasv_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$work/empty
xferlog_enable=NO
${VSFTPD_EXTRA:-}
CONF
  # ip execs the server: the pid is the server's.
  [ -z "${NETNS:-}" ] || run=(ip netns exec "$NETNS")
  "${run[@]}" vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
  vsftpd_pid=$!
  vsftpd_pids+=("$vsftpd_pid")
  for _ in $(seq 1 100); do
    if in_netns "${NETNS:-}" bash -c "exec 3<>/dev/tcp/$addr/$port" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "vsftpd did not start" >&2
  return 1
}

# Never fails: it runs in exit traps under set -e.
stop_vsftpd() {
  local p
  for p in "${vsftpd_pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  vsftpd_pids=()
  vsftpd_pid=
}

# start_delayed_link WORKDIR DELAY_MS SERVERS: two network namespaces joined
# by an Ethernet link that holds each frame DELAY_MS in each direction (the
# kernel has no netem): the client's tap device on a vde_switch hub, and
# wirefilter between that hub and the server's tap, which it opens itself
# (wirefilter behind dpipe damages frames). Sets link_client and link_server
# (the namespaces), link_client_addr and link_server_addrs (SERVERS
# addresses of the server's side), then checks the delay with ping and
# prints the round trip. Ends the script with a message when a step is
# refused.
# stop_delayed_link undoes it all.
link_client= link_server= link_work= link_server_addrs=()
start_delayed_link() {
  local work=$1 delay=$2 servers=$3 tag i ns rtt
  tag=$$-$RANDOM
  link_work=$work
  refused() {
    echo "the delayed link could not be made: $1 was refused (needs root, network namespaces, /dev/net/tun and vde2)" >&2
    exit 1
  }
  ip netns add "tvb-$tag-c" || refused "ip netns add"
  link_client=tvb-$tag-c
  ip netns add "tvb-$tag-s" || refused "ip netns add"
  link_server=tvb-$tag-s
  link_client_addr=10.0.0.1
  link_server_addrs=()
  for i in $(seq 1 "$servers"); do link_server_addrs+=("10.0.0.$((10 + i))"); done
  for ns in "$link_client" "$link_server"; do
    ip -n "$ns" link set lo up || refused "ip link set lo up"
    ip -n "$ns" tuntap add dev tap0 mode tap || refused "ip tuntap add"
  done
  ip -n "$link_client" addr add "$link_client_addr/24" dev tap0 || refused "ip addr add"
  for i in "${link_server_addrs[@]}"; do
    ip -n "$link_server" addr add "$i/24" dev tap0 || refused "ip addr add"
  done
  ip -n "$link_client" link set tap0 up && ip -n "$link_server" link set tap0 up || refused "ip link set tap0 up"
  in_netns "$link_client" vde_switch --hub --tap tap0 --sock "$work/hub" --daemon --pidfile "$work/hub.pid" \
    </dev/null >"$work/hub.log" 2>&1 || refused vde_switch
  in_netns "$link_server" wirefilter -v "$work/hub:tap://tap0" -d "$delay" --daemon --pidfile "$work/wirefilter.pid" \
    </dev/null >"$work/wirefilter.log" 2>&1 || refused wirefilter
  for i in $(seq 1 100); do
    [ -s "$work/hub.pid" ] && [ -s "$work/wirefilter.pid" ] && break
    sleep 0.05
  done
  [ -s "$work/hub.pid" ] && [ -s "$work/wirefilter.pid" ] || refused "starting vde_switch and wirefilter"
  # The first answer waits for the neighbour look-up as well.
  in_netns "$link_client" ping -c 2 -W 5 "${link_server_addrs[0]}" >/dev/null 2>&1 ||
    { echo "no answer over the delayed link" >&2; exit 1; }
  for i in "${link_server_addrs[@]}"; do
    rtt=$(in_netns "$link_client" ping -c 5 -i 0.2 -q "$i" | awk '/^rtt/ {split($4, v, "/"); print v[1] "/" v[2]}') ||
      { echo "no answer from $i over the delayed link" >&2; exit 1; }
    # min/avg in ms; the link must hold each frame about DELAY_MS each way.
    awk -v r="${rtt%/*}" -v d="$delay" 'BEGIN {exit !(r >= 1.8 * d && r < 2 * d + 20)}' ||
      { echo "the round trip to $i is ${rtt%/*} ms, not about $((2 * delay)) ms: the delay did not take" >&2; exit 1; }
    echo "round trip $link_client_addr -> $i: min/avg ${rtt} ms (ping)"
  done
}

# Never fails: it runs in exit traps under set -e.
stop_delayed_link() {
  local f
  for f in wirefilter hub; do
    if [ -n "$link_work" ] && [ -s "$link_work/$f.pid" ]; then
      kill "$(cat "$link_work/$f.pid")" 2>/dev/null || true
    fi
  done
  if [ -n "$link_server" ]; then ip netns del "$link_server" 2>/dev/null || true; fi
  if [ -n "$link_client" ]; then ip netns del "$link_client" 2>/dev/null || true; fi
  link_client= link_server= link_work=
}

# tavro_home HOME: a fresh settings folder for `tavro --headless` with a
# watch folder HOME/watch and downloads into HOME/out, no retries, no log
# file, any extra [prefs] lines given after HOME.
tavro_home() {
  local home=$1; shift
  rm -rf "$home"
  mkdir -p "$home/.config" "$home/watch" "$home/out"
  {
    printf '[prefs]\r\nperiod=1\r\nretries=0\r\ntimeout=30\r\n'
    local line
    for line in "$@"; do printf '%s\r\n' "$line"; done
    printf '[settings]\r\nsavelog=0\r\nshowlog=0\r\nshowprogress=1\r\n[History]\r\nTavro\\user_0=anonymous\r\nTavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' \
      "$home/watch" "$home/out"
  } > "$home/.config/tavro.ini"
}

# run_headless HOME LOG CHECK... [-- OPTION...]: `tavro --headless OPTION...`
# with the settings folder HOME (in the network namespace NETNS when set),
# every output line stamped into LOG, until CHECK... succeeds (ten minutes
# at most), then ended with SIGTERM. Meanwhile its pid is in headless_pid,
# for the caller's exit trap.
headless_pid=
run_headless() {
  local home=$1 log=$2 check=() run=() i
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do check+=("$1"); shift; done
  [ $# -eq 0 ] || shift
  [ -z "${NETNS:-}" ] || run=(ip netns exec "$NETNS")
  : > "$log"
  # ip and env exec the program: the pid is the program's.
  "${run[@]}" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$tavro" --headless "$@" > >(stamp > "$log") 2>&1 &
  headless_pid=$!
  for i in $(seq 1 6000); do
    "${check[@]}" > /dev/null && break
    sleep 0.1
  done
  # It may have ended on its own: the caller's checks say how.
  kill -TERM "$headless_pid" 2>/dev/null || true
  wait "$headless_pid" 2>/dev/null || true
  headless_pid=
  # The stamped log's last lines.
  sleep 0.3
}

# shortcut FILE URL: an Internet shortcut to URL.
shortcut() { printf '[InternetShortcut]\r\nURL=%s\r\n' "$2" > "$1"; }

# stamp: each line of standard input with the time it was read in front.
stamp() { local l; while IFS= read -r l; do printf '%s %s\n' "$EPOCHREALTIME" "$l"; done; }

# elapsed T0 T1: seconds between two $EPOCHREALTIME readings.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f\n", b - a}'; }

# timed OUTFILE CMD...: runs CMD under GNU time; OUTFILE gets
# "wall user sys maxrss_kib".
timed() {
  local out=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$out" "$@"
}

median() { sort -g | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

# col N FILE: the median of column N of a file of timed lines.
col() { awk -v c="$1" '{print $c}' "$2" | median; }
# cpu FILE: the median of user + system seconds of a file of timed lines.
cpu() { awk '{print $2 + $3}' "$1" | median; }

# expand_cores LIST: the cores of a taskset list ("11-14", "0,2,5-6"), one a
# line.
expand_cores() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
