#!/usr/bin/env bash
# Behind NAT, for real: three network namespaces,
#
#   client 10.77.0.2/24 --- 10.77.0.1 router 192.0.2.1 --- 192.0.2.10/24 server
#
# The router masquerades the client's net (nftables) and, like a home router,
# lets no connection in from outside. The server runs vsftpd with a config of
# its own on port 21 (its passive ports open to everyone) and a second one on
# port 2121 that refuses passive mode. Shown here:
#   1. active mode fails with a clear error and leaves no file behind
#      (tavro-ftp --active, and the program with [prefs] datamode=active);
#   2. tavro-ftp in its default mode (auto) and with --passive downloads the
#      file byte-identical, and lists the folder; from a second vsftpd that
#      refuses passive mode, auto falls back to PORT (and fails here) and
#      --passive does not;
#   3. tavro --headless with its default settings (only the folders, the
#      login, the scan period, the retries and their delay and the time-out
#      set) fetches a dropped shortcut.
#
# Usage: tests/nat/nat.sh [build-dir]     (needs root, ip, nft and vsftpd;
# exits 77, ctest's skip, when they cannot be used)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
vsftpd=/usr/sbin/vsftpd

test_name=nat ns_prefix=tavro-nat
. "$here/../support/netns.sh"
ns_c=$ns_prefix-$tag-client ns_r=$ns_prefix-$tag-router ns_s=$ns_prefix-$tag-server

# --- the network ---------------------------------------------------------
for ns in "$ns_c" "$ns_r" "$ns_s"; do
  add_ns "$ns"
done
client=10.77.0.2 inside=10.77.0.1 outside=192.0.2.1 server=192.0.2.10
# Each pair is made in one namespace with its peer in the next, so no
# interface name ever exists outside this run's namespaces.
net ip -n "$ns_r" link add in0 type veth peer name eth0 netns "$ns_c"
net ip -n "$ns_r" link add out0 type veth peer name eth0 netns "$ns_s"
net ip -n "$ns_c" addr add $client/24 dev eth0
net ip -n "$ns_r" addr add $inside/24 dev in0
net ip -n "$ns_r" addr add $outside/24 dev out0
net ip -n "$ns_s" addr add $server/24 dev eth0
for link in "$ns_c eth0" "$ns_r in0" "$ns_r out0" "$ns_s eth0"; do
  set -- $link
  net ip -n "$1" link set "$2" up
done
net ip -n "$ns_c" route add default via $inside
# The server may send anywhere through the router; the router decides.
net ip -n "$ns_s" route add default via $outside
net in_ns "$ns_r" sysctl -qw net.ipv4.ip_forward=1
# Masquerade the client's net; forward only what the inside began. No FTP
# helper is assigned, so nothing rewrites PORT and no data connection counts
# as related. Connections from outside are rejected, not dropped: the same
# failure as at a home router, at once instead of after the server's
# connect time-out.
in_ns "$ns_r" nft -f - 2>"$work/nft.err" <<NFT || skip "nftables cannot be used: $(cat "$work/nft.err")"
table ip tavro_nat {
  chain forward {
    type filter hook forward priority filter; policy drop;
    ct state established,related accept
    iifname "in0" oifname "out0" accept
    reject with tcp reset
  }
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "out0" ip saddr 10.77.0.0/24 masquerade
  }
}
NFT

# --- the server ----------------------------------------------------------
mkdir -p "$work/root" "$work/empty" "$work/client" "$work/home"
head -c $((1024 * 1024 + 4321)) /dev/urandom >"$work/root/file.bin"
chmod 0644 "$work/root/file.bin"
chmod 0555 "$work/root"   # vsftpd serves no anonymous root that is writable
# port_promiscuous: the server really tries to connect to the address a PORT
# names, so what fails there is the network, not vsftpd's own address check.
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=$server
listen_port=21
background=NO
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
local_enable=NO
write_enable=NO
port_enable=YES
port_promiscuous=YES
pasv_enable=YES
pasv_min_port=40000
pasv_max_port=40999
connect_from_port_20=NO
connect_timeout=5
seccomp_sandbox=NO
secure_chroot_dir=$work/empty
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$work/vsftpd.log
max_per_ip=0
max_clients=0
CONF
ip netns exec "$ns_s" "$vsftpd" "$work/vsftpd.conf" >"$work/vsftpd.out" 2>&1 </dev/null &
pids+=($!)
# A second one on port 2121 refuses passive mode (EPSV and PASV).
sed -e 's/^listen_port=21$/listen_port=2121/' -e 's/^pasv_enable=YES$/pasv_enable=NO/' \
  -e "s|^vsftpd_log_file=.*|vsftpd_log_file=$work/nopasv.log|" "$work/vsftpd.conf" >"$work/nopasv.conf"
ip netns exec "$ns_s" "$vsftpd" "$work/nopasv.conf" >"$work/nopasv.out" 2>&1 </dev/null &
pids+=($!)
wait_for 10 reaches "$ns_c" $server 21 || fail "vsftpd does not answer the client through the router"
wait_for 10 reaches "$ns_c" $server 2121 || fail "the second vsftpd does not answer the client through the router"

# The NAT works as a home router's does: the server sees the router's
# address, and nothing from outside reaches a port open on the client.
# The listener ends when a connection says "quit".
ip netns exec "$ns_c" /usr/bin/python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 2121))
s.listen(8)
s.settimeout(30)
while True:
    c = s.accept()[0]
    c.settimeout(5)
    said = c.recv(16)
    c.close()
    if said.startswith(b"quit"):
        break
' $client >"$work/listener.out" 2>&1 &
listener=$!
pids+=($listener)
wait_for 10 reaches "$ns_r" $client 2121 || fail "the client's test listener did not come up"
if reaches "$ns_s" $client 2121 2>/dev/null; then fail "the server reaches the client's private address: no NAT"; fi
in_ns "$ns_c" timeout 3 bash -c "exec 3<>/dev/tcp/$client/2121; echo quit >&3"
wait $listener || fail "the client's test listener failed"
echo "nat: network up: the client is masqueraded, the server cannot connect to it"

url=ftp://$server/file.bin
# tavro-ftp COMMAND [options] ARGS in the client namespace.
ftp() { local command=$1; shift; in_ns "$ns_c" env TAVRO_PASSWORD= "$build/tavro-ftp" "$command" --timeout 10 "$@"; }
# No file under the name, and no part file beside it.
nothing_left() {  # folder
  local left
  left=$(ls -A "$1")
  [ -z "$left" ] || fail "left in $1: $left"
}

# --- 1. active mode fails --------------------------------------------------
rc=0
ftp get --active "$url" "$work/client/file.bin" >"$work/active.out" 2>"$work/active.err" || rc=$?
# A failed operation: not 0, and not 2 (wrong usage).
failed() { [ "$1" != 0 ] && [ "$1" != 2 ]; }
# 7: no connection, here the data connection the server could not make.
[ "$rc" = 7 ] || fail "tavro-ftp --active get exited with $rc, not 7"
grep -q "425 Failed to establish connection" "$work/active.err" ||
  fail "tavro-ftp --active did not say that the data connection failed"
nothing_left "$work/client"
grep -q "PORT 10,77,0,2," "$work/vsftpd.log" || fail "vsftpd was not sent the client's private address"
if grep -Eq '"(EPSV|PASV)' "$work/vsftpd.log"; then fail "tavro-ftp --active asked for passive mode"; fi
echo "nat: tavro-ftp --active fails (exit $rc): $(head -n 1 "$work/active.err")"

# --- 2. auto and passive download it ---------------------------------------
ftp get "$url" "$work/client/file.bin" >"$work/auto.out" 2>"$work/auto.err" || fail "tavro-ftp get (auto) failed"
cmp -s "$work/root/file.bin" "$work/client/file.bin" || fail "tavro-ftp get (auto) brought a different file"
grep -q '"EPSV"' "$work/vsftpd.log" || fail "tavro-ftp get (auto) did not ask for EPSV"
rm "$work/client/file.bin"
ftp get --passive "$url" "$work/client/file.bin" >"$work/passive.out" 2>"$work/passive.err" ||
  fail "tavro-ftp --passive get failed"
cmp -s "$work/root/file.bin" "$work/client/file.bin" || fail "tavro-ftp --passive get brought a different file"
rm "$work/client/file.bin"
nothing_left "$work/client"
# The listing takes the same data-connection step.
listing=$(ftp ls "ftp://$server/" 2>"$work/ls.err") || fail "tavro-ftp ls (auto) failed"
[ "$listing" = file.bin ] || fail "tavro-ftp ls (auto) listed: $listing"
echo "nat: tavro-ftp get works by default and with --passive, ls by default"

# --- auto falls back to PORT only when passive is refused ------------------
# Against the server that refuses passive mode: auto tries EPSV, then PASV,
# then PORT, which the NAT makes fail; --passive stops before PORT.
nopasv=ftp://$server:2121/file.bin
rc=0
ftp get "$nopasv" "$work/client/file.bin" >"$work/fallback.out" 2>"$work/fallback.err" || rc=$?
failed $rc || fail "tavro-ftp get (auto) from a server without passive mode exited with $rc"
grep -q "425 Failed to establish connection" "$work/fallback.err" ||
  fail "tavro-ftp get (auto) did not end with the server's 425 after falling back to PORT"
commands=$(grep -o '"\(EPSV\|PASV\|PORT\)[^"]*"' "$work/nopasv.log" | cut -c2-5 | tr '\n' ' ')
[ "$commands" = "EPSV PASV PORT " ] || fail "auto sent $commands; EPSV PASV PORT expected"
rc=0
ftp get --passive "$nopasv" "$work/client/file.bin" >"$work/nofallback.out" 2>"$work/nofallback.err" || rc=$?
failed $rc || fail "tavro-ftp get --passive from a server without passive mode exited with $rc"
[ -s "$work/nofallback.err" ] || fail "tavro-ftp get --passive failed without a word"
commands=$(grep -o '"\(EPSV\|PASV\|PORT\)[^"]*"' "$work/nopasv.log" | cut -c2-5 | tr '\n' ' ')
[ "$commands" = "EPSV PASV PORT EPSV PASV " ] || fail "with --passive, after auto's EPSV PASV PORT: $commands"
nothing_left "$work/client"
echo "nat: auto falls back to PORT only when EPSV and PASV are refused, and that fails here:" \
  "$(head -n 1 "$work/fallback.err"); --passive: $(head -n 1 "$work/nofallback.err")"

# --- 3. the program -------------------------------------------------------
drop() { printf '[InternetShortcut]\r\nURL=%s\r\n' "$url" >"$watch/file.URL"; }

start_tavro "$ns_c" 10 $'datamode=active\r\n'
drop
wait_for 30 logged "Given up, no retries left: $url" || fail "tavro with datamode=active did not give up"
logged "425 Failed to establish connection." || fail "tavro's log does not show the server's 425"
# Sent commands start their log line; replies start with their code.
for command in EPSV PASV SIZE REST; do
  if grep -q "^$command" "$home.out"; then fail "tavro with datamode=active sent $command"; fi
done
[ ! -e "$watch/file.URL" ] || fail "the shortcut stayed"
stop_tavro
nothing_left "$out"
echo "nat: tavro with datamode=active gives up, nothing left in the output folder"

start_tavro "$ns_c" 10 ""
drop
arrived_or_given_up() { [ -e "$out/file.bin" ] || logged "Given up"; }
wait_for 30 arrived_or_given_up || fail "tavro did not fetch the shortcut through the NAT in 30 seconds"
[ -e "$out/file.bin" ] || fail "tavro gave up the shortcut's link"
cmp -s "$work/root/file.bin" "$out/file.bin" || fail "tavro brought a different file"
# Standard output into a file is written in blocks, within a tenth of a second.
asked_epsv() { grep -q "^EPSV" "$home.out"; }
wait_for 5 asked_epsv || fail "tavro in its default mode did not ask for EPSV"
[ ! -e "$watch/file.URL" ] || fail "the shortcut stayed"
stop_tavro
# During the run the queue's changes are in queue.journal; the end folds them in.
[ ! -s "$watch/remote.que" ] || fail "the link stayed in the queue"
[ ! -e "$watch/queue.journal" ] || fail "the queue journal was not folded at the end"
[ "$(ls -A "$out")" = file.bin ] || fail "more than the file in the output folder: $(ls -A "$out")"
for f in remote local lnks retries; do
  [ ! -s "$watch/$f.que" ] || fail "$f.que still holds an entry"
done
echo "nat: tavro --headless with its default settings fetched the shortcut"
echo "nat: OK"
