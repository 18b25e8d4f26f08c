#!/usr/bin/env bash
# IPv6 for real, in two network namespaces joined by a veth pair:
#
#   client  fdXX:XXXX:XXXX::1/64 (and 10.78.0.1/24)  ---  fdXX:XXXX:XXXX::2/64 (and 10.78.0.2/24)  server
#
# The prefix is a unique local one of this run. Names live in the client's
# own hosts file (/etc/netns/NAME/hosts, which "ip netns exec" shows as
# /etc/hosts). The server runs vsftpd on its IPv6 address, and a second one
# on its IPv4 address. Shown here:
#   1. a name whose only address is ::1 never leads to 127.0.0.1: with
#      nothing on ::1 the get is refused, and a listener on 127.0.0.1 of
#      the same port sees no connection; with -4 the name has no address;
#   2. with IPv6 only, tavro-ftp fetches by name and by [address], and
#      tavro --headless fetches a dropped shortcut by name;
#   3. dual stack with the IPv6 path dropped by nftables: tavro-ftp's get and
#      tavro's download come over IPv4 long before the connect time-out,
#      after one try over IPv6;
#   4. a name that is not found is named in the error.
#
# Usage: tests/ipv6/ipv6.sh [build-dir]     (needs root, ip, nft and vsftpd;
# exits 77, ctest's skip, when they cannot be used)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
vsftpd=/usr/sbin/vsftpd

test_name=ipv6 ns_prefix=tavro-v6
. "$here/../support/netns.sh"
ns_c=$ns_prefix-$tag-client ns_s=$ns_prefix-$tag-server

# --- the network ---------------------------------------------------------
add_ns "$ns_c"
add_ns "$ns_s"
# Groups without a leading zero, as servers print them back.
prefix=$(printf 'fd%02x:%x:%x' $((RANDOM % 256)) $((RANDOM % 0x7000 + 0x1000)) $((RANDOM % 0x7000 + 0x1000)))
client6=$prefix::1 server6=$prefix::2 client4=10.78.0.1 server4=10.78.0.2
net ip -n "$ns_c" link add eth0 type veth peer name eth0 netns "$ns_s"
# nodad: the addresses are usable at once, not after duplicate detection.
net ip -n "$ns_c" addr add $client6/64 dev eth0 nodad
net ip -n "$ns_s" addr add $server6/64 dev eth0 nodad
net ip -n "$ns_c" link set eth0 up
net ip -n "$ns_s" link set eth0 up

hosts_file "$ns_c" <<HOSTS
127.0.0.1 localhost
::1 loopv6.test
$server6 v6only.test
$server6 dual.test
$server4 dual.test
HOSTS

# --- the servers -----------------------------------------------------------
mkdir -p "$work/root" "$work/empty" "$work/client" "$work/home"
head -c $((512 * 1024 + 77)) /dev/urandom >"$work/root/file.bin"
chmod 0644 "$work/root/file.bin"
chmod 0555 "$work/root"
vsftpd_conf() {  # listen lines, log file
  cat <<CONF
$1
listen_port=21
background=NO
anonymous_enable=YES
anon_root=$work/root
no_anon_password=YES
local_enable=NO
write_enable=NO
pasv_enable=YES
connect_from_port_20=NO
seccomp_sandbox=NO
secure_chroot_dir=$work/empty
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$2
max_per_ip=0
max_clients=0
CONF
}
vsftpd_conf $'listen=NO\nlisten_ipv6=YES\nlisten_address6='"$server6" "$work/v6.log" >"$work/v6.conf"
ip netns exec "$ns_s" "$vsftpd" "$work/v6.conf" >"$work/vsftpd6.out" 2>&1 </dev/null &
pids+=($!)
wait_for 10 reaches "$ns_c" "$server6" 21 || fail "vsftpd does not answer on $server6"

ftp() { local command=$1; shift; in_ns "$ns_c" env TAVRO_PASSWORD= "$build/tavro-ftp" "$command" --timeout 20 "$@"; }
failed() { [ "$1" != 0 ] && [ "$1" != 2 ]; }

# --- 1. a name whose only address is ::1 -------------------------------------
# A listener on 127.0.0.1:2121 in the client's namespace writes one line for
# every connection it is given; nothing listens on [::1]:2121.
ip netns exec "$ns_c" /usr/bin/python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 2121))
s.listen(8)
out = open(sys.argv[1], "a", buffering=1)
while True:
    c = s.accept()[0]
    said = c.recv(16)
    c.close()
    if said.startswith(b"ready?"):
        out.write("ready\n")
    else:
        out.write("connection\n")
' "$work/decoy.log" >"$work/decoy.out" 2>&1 &
pids+=($!)
probe_decoy() { in_ns "$ns_c" timeout 3 bash -c 'exec 3<>/dev/tcp/127.0.0.1/2121; echo ready? >&3' && grep -q ready "$work/decoy.log"; }
wait_for 10 probe_decoy || fail "the listener on 127.0.0.1 did not come up"
rc=0
ftp get ftp://loopv6.test:2121/file.bin "$work/client/loop.bin" >"$work/loop.out" 2>"$work/loop.err" || rc=$?
[ "$rc" = 7 ] || fail "a get from a name of ::1 alone exited with $rc, not 7 (refused)"
grep -q "The remote server forcefully rejected the connection: loopv6.test" "$work/loop.err" ||
  fail "the refusal does not name the host: $(cat "$work/loop.err")"
if grep -q connection "$work/decoy.log"; then fail "a name of ::1 alone was connected at 127.0.0.1"; fi
rc=0
ftp get -4 ftp://loopv6.test:2121/file.bin "$work/client/loop4.bin" >"$work/loop4.out" 2>"$work/loop4.err" || rc=$?
[ "$rc" = 6 ] || fail "tavro-ftp -4 for a name of ::1 alone exited with $rc, not 6"
grep -q "resolve the server address: loopv6.test" "$work/loop4.err" || fail "-4: $(cat "$work/loop4.err")"
if grep -q connection "$work/decoy.log"; then fail "-4 connected a name of ::1 alone at 127.0.0.1"; fi
[ -z "$(ls -A "$work/client")" ] || fail "left in the client folder: $(ls -A "$work/client")"
# The design's IPv4 lookup (WSAAsyncGetHostByName, gethostbyname) finds no
# address for it either; glibc, asked for IPv4 alone, would say 127.0.0.1.
if [ -x "$build/tests/net/net_lookup_test" ]; then
  in_ns "$ns_c" env TAVRO_TEST_IPV6_ONLY_NAME=loopv6.test "$build/tests/net/net_lookup_test" \
    --gtest_filter=LookupIpv6Only.* >"$work/lookup.out" 2>&1 || fail "the IPv4 lookup of a name of ::1 alone"
  grep -q "\[  PASSED  \] 1 test" "$work/lookup.out" || fail "the IPv4 lookup test did not run"
fi
echo "ipv6: a name of ::1 alone is refused at ::1 and never reaches 127.0.0.1: $(head -n 1 "$work/loop.err")"

# --- 2. IPv6 only -------------------------------------------------------------
ftp get ftp://v6only.test/file.bin "$work/client/byname.bin" >"$work/byname.out" 2>"$work/byname.err" ||
  fail "tavro-ftp get by a name with an IPv6 address only failed"
cmp -s "$work/root/file.bin" "$work/client/byname.bin" || fail "the get by name brought a different file"
ftp get --active "ftp://[$server6]/file.bin" "$work/client/literal.bin" >"$work/literal.out" 2>"$work/literal.err" ||
  fail "tavro-ftp get --active of an [IPv6] link failed"
cmp -s "$work/root/file.bin" "$work/client/literal.bin" || fail "the get of an [IPv6] link brought a different file"
grep -q "\"EPRT |2|$client6|" "$work/v6.log" || fail "active mode over IPv6 sent no EPRT for $client6"
echo "ipv6: tavro-ftp gets by name (EPSV) and by [address] (EPRT) over IPv6 only"

# tavro --headless in the client namespace fetches the shortcut of link $1
# (connect time-out $2 seconds); sets $fetch_ms.
fetch_with_tavro() {
  local started
  start_tavro "$ns_c" "$2" ""
  started=$(date +%s%N)
  printf '[InternetShortcut]\r\nURL=%s\r\n' "$1" >"$watch/file.URL"
  arrived_or_given_up() { [ -e "$out/file.bin" ] || logged "Given up"; }
  wait_for 30 arrived_or_given_up || fail "tavro did not fetch $1 in 30 seconds"
  fetch_ms=$((($(date +%s%N) - started) / 1000000))
  [ -e "$out/file.bin" ] || fail "tavro gave up $1"
  cmp -s "$work/root/file.bin" "$out/file.bin" || fail "tavro brought a different file for $1"
  stop_tavro
}
fetch_with_tavro ftp://v6only.test/file.bin 10
echo "ipv6: tavro --headless fetched a shortcut by a name with an IPv6 address only"

# --- 3. dual stack, IPv6 dropped -----------------------------------------------
net ip -n "$ns_c" addr add $client4/24 dev eth0
net ip -n "$ns_s" addr add $server4/24 dev eth0
vsftpd_conf $'listen=YES\nlisten_ipv6=NO\nlisten_address='"$server4" "$work/v4.log" >"$work/v4.conf"
ip netns exec "$ns_s" "$vsftpd" "$work/v4.conf" >"$work/vsftpd4.out" 2>&1 </dev/null &
pids+=($!)
wait_for 10 reaches "$ns_c" "$server4" 21 || fail "vsftpd does not answer on $server4"
order=$(in_ns "$ns_c" /usr/bin/python3 -c '
import socket
print(" ".join(a[4][0] for a in socket.getaddrinfo("dual.test", 21, 0, socket.SOCK_STREAM)))')
[ "${order%% *}" = "$server6" ] || skip "the system does not put dual.test's IPv6 address first ($order)"
# Every packet to the IPv6 server's port 21 is dropped without a word.
in_ns "$ns_c" nft -f - 2>"$work/nft.err" <<NFT || skip "nftables cannot be used: $(cat "$work/nft.err")"
table inet tavro_v6 {
  chain output {
    type filter hook output priority filter; policy accept;
    ip6 daddr $server6 tcp dport 21 counter drop
  }
}
NFT
started=$(date +%s%N)
# The connect time-out is 60 s: a get that waited for it would take that long.
in_ns "$ns_c" env TAVRO_PASSWORD= "$build/tavro-ftp" get --timeout 60 ftp://dual.test/file.bin \
  "$work/client/dual.bin" >"$work/dual.out" 2>"$work/dual.err" || fail "tavro-ftp get of a dual-stack name failed"
took=$((($(date +%s%N) - started) / 1000000))
cmp -s "$work/root/file.bin" "$work/client/dual.bin" || fail "the dual-stack get brought a different file"
[ "$took" -lt 30000 ] || fail "the dual-stack get took $took ms: it waited for the IPv6 connect"
in_ns "$ns_c" nft list table inet tavro_v6 | grep -Eq 'counter packets [1-9]' || fail "IPv6 was never tried"
grep -q "CONNECT: Client \"$client4\"" "$work/v4.log" || fail "the get did not come over IPv4"
echo "ipv6: with IPv6 dropped, the dual-stack get came over IPv4 in $took ms (connect time-out 60 s)"
# The program too; its scan takes the shortcut within about a second.
fetch_with_tavro ftp://dual.test/file.bin 60
[ "$fetch_ms" -lt 30000 ] || fail "tavro took $fetch_ms ms for the dual-stack link: it waited for the IPv6 connect"
[ "$(grep -c "OK DOWNLOAD: Client \"$client4\"" "$work/v4.log")" = 2 ] || fail "tavro did not download over IPv4"
echo "ipv6: tavro --headless fetched the dual-stack shortcut in $fetch_ms ms, scan included"

# --- 4. a name that is not found ---------------------------------------------------
rc=0
ftp get ftp://nohost.test/file.bin "$work/client/none.bin" >"$work/none.out" 2>"$work/none.err" || rc=$?
[ "$rc" = 6 ] || fail "a get from an unknown name exited with $rc, not 6"
grep -q "An error occured while trying to resolve the server address: nohost.test" "$work/none.err" ||
  fail "the lookup failure does not name the host: $(cat "$work/none.err")"
echo "ipv6: OK"
