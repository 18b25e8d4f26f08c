# Shared pieces of the benchmark scripts: a vsftpd on loopback and timing.
# Sourced, not run.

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

# start_vsftpd WORKDIR ADDRESS PORT: serves WORKDIR/root anonymously. With
# WRITABLE=NAME, anonymous uploads go into WORKDIR/root/NAME.
start_vsftpd() {
  local work=$1 addr=$2 port=$3 upload=NO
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
  vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
  vsftpd_pid=$!
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/$addr/$port") 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "vsftpd did not start" >&2
  return 1
}

# Never fails: it runs in exit traps under set -e.
stop_vsftpd() {
  if [ -n "${vsftpd_pid:-}" ]; then
    kill "$vsftpd_pid" 2>/dev/null || true
    wait "$vsftpd_pid" 2>/dev/null || true
  fi
  vsftpd_pid=
}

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
