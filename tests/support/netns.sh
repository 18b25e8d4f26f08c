# What the network-namespace tests share (sourced, not run). Before sourcing
# set `test_name` (the word in front of every line, "nat"), `ns_prefix`
# (the names of the run's namespaces and folder begin with it,
# "tavro-nat"), `build` (the folder of tavro and tavro-ftp) and `vsftpd`. After it: $tag (pid-random of this run), $work (the run's
# folder in /tmp), the arrays `made` (namespaces) and `pids` (background
# processes), removed or ended by the exit trap, and the functions below.
# A namespace may have a folder /etc/netns/NAME (its hosts file); it goes
# with the namespace.

skip() { echo "$test_name: SKIP: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root to make network namespaces"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"
command -v nft >/dev/null || skip "nft (nftables) is not installed"
[ -x "$vsftpd" ] || skip "vsftpd is not installed"
for program in tavro tavro-ftp; do
  [ -x "$build/$program" ] || { echo "$test_name: FAIL: $build/$program is not built"; exit 1; }
done

# Names of this run only, so runs beside it (another build's suite) never meet.
tag=$$-$RANDOM
# What an earlier run left when it was killed outright (a ctest time-out
# gives no trap a chance) goes first: its run's pid is in the names, and a
# run whose pid is gone or a zombie is over.
running() { local state; state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]; }
for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E "^$ns_prefix-[0-9]+-[0-9]+-[a-z]+\$"); do
  owner=${ns#"$ns_prefix"-}
  owner=${owner%%-*}
  running "$owner" && continue
  for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "/etc/netns/$ns"
done
for dir in /tmp/"$ns_prefix"-*-*-?????? /etc/netns/"$ns_prefix"-*-*-*; do
  [ -d "$dir" ] || continue
  owner=${dir##*/"$ns_prefix"-}
  owner=${owner%%-*}
  running "$owner" || rm -rf "$dir"
done
work=$(mktemp -d "/tmp/$ns_prefix-$tag-XXXXXX")
made=()
pids=()
etc_netns_made=
cleanup() {
  local p ns
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # Server session processes live in their namespace only.
  for ns in "${made[@]}"; do
    for p in $(ip netns pids "$ns" 2>/dev/null); do kill -KILL "$p" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "/etc/netns/$ns"
  done
  [ -z "$etc_netns_made" ] || rmdir /etc/netns 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "$test_name: FAIL: $*"
  for f in "$work"/*.out "$work"/*.err "$work"/home/*.out "$work"/home/*.err "$work"/*.log; do
    [ -s "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }
  done
  exit 1
}
# Polls a condition, at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
# Background processes are started with "ip netns exec" itself, which execs
# the program, so that $! is the program and not a subshell.
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
# A TCP connection from namespace $1 to $2 port $3 succeeds, within 3 seconds.
reaches() { in_ns "$1" timeout 3 bash -c "exec 3<>/dev/tcp/$2/$3"; }
# Runs one step of the set-up; a step the kernel or the container refuses
# means the test cannot run here.
net() { "$@" 2>"$work/net.err" || skip "the network namespaces cannot be set up ($*): $(cat "$work/net.err")"; }
# The hosts file of namespace $1 ("ip netns exec" shows it as /etc/hosts),
# written from standard input; it goes with the namespace.
hosts_file() {
  [ -d /etc/netns ] || etc_netns_made=1
  mkdir -p "/etc/netns/$1"
  cat >"/etc/netns/$1/hosts"
}
# Makes namespace $1 of this run, with its loopback up.
add_ns() {
  net ip netns add "$1"
  made+=("$1")
  net ip -n "$1" link set lo up
}
# One headless run of tavro in namespace $1 with a home of its own: connect
# time-out $2 seconds, $3 extra [prefs] lines. Sets $tavro (pid), $home,
# $watch, $out; its log is $home.out.
start_tavro() {
  home=$(mktemp -d "$work/home/XXXXXX")
  watch=$home/watch out=$home/out
  mkdir -p "$home/.config" "$watch" "$out"
  {
    printf '[prefs]\r\nperiod=1\r\ntimeout=%s\r\nretries=1\r\nretrydelay=0\r\n%s' "$2" "$3"
    printf '[History]\r\nTavro\\user_0=anonymous\r\n'
    printf 'Tavro\\watch_0=%s\r\nTavro\\output_0=%s\r\n' "$watch" "$out"
  } >"$home/.config/tavro.ini"
  chmod 0600 "$home/.config/tavro.ini"
  ip netns exec "$1" env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    "$build/tavro" --headless >"$home.out" 2>"$home.err" </dev/null &
  tavro=$!
  pids+=($tavro)
}
logged() { grep -qF -- "$1" "$home.out"; }
stop_tavro() {
  kill -TERM $tavro
  wait_for 20 bash -c "! kill -0 $tavro" || fail "tavro did not end on SIGTERM"
  local rc=0
  wait $tavro || rc=$?
  [ $rc = 0 ] || fail "tavro exited with $rc"
}
