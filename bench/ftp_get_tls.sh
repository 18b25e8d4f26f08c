#!/usr/bin/env bash
# The 1 GiB download over TLS: tavro-ftp get --tls=required (A) against
# curl --ssl-reqd (B), and the same pair in the clear (C against D), from
# one vsftpd on loopback with TLS offered (a test CA and a server
# certificate made here with openssl), passive mode on both sides, into
# /dev/shm. Paired rounds alternate which side goes first. Prints per mode
# the median wall times and the median of the pair ratios, so the cost of
# TLS over curl can be read against the plain path's. Every download is
# compared with the original byte for byte.
#
#   bench/ftp_get_tls.sh        ROUNDS=5, PORT=2140, BUILD_DIR=build, SIZE_MIB=1024
set -euo pipefail
source "$(dirname "$0")/lib.sh"
rounds=${ROUNDS:-5}
port=${PORT:-2140}
size_mib=${SIZE_MIB:-1024}
need vsftpd curl cmp awk openssl
[ -x /usr/bin/time ] || { echo "missing: /usr/bin/time (package time)" >&2; exit 1; }
[ -x "$tavro_ftp" ] || { echo "build first: $tavro_ftp is missing" >&2; exit 1; }

work=$(mktemp -d /dev/shm/tavro-bench.XXXXXX)
trap 'stop_vsftpd; rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/certs"
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/root/big.bin"
(
  cd "$work/certs"
  key="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
  openssl req -x509 $key -keyout ca.key -out ca.crt -days 2 -subj '/CN=Bench CA' \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req $key -keyout server.key -out server.csr -subj /CN=127.0.0.1
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out server.crt -extfile server.ext
) >/dev/null 2>&1
VSFTPD_EXTRA="ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
require_ssl_reuse=YES
rsa_cert_file=$work/certs/server.crt
rsa_private_key_file=$work/certs/server.key" start_vsftpd "$work" 127.0.0.1 "$port"
url="ftp://127.0.0.1/big.bin"

# fetch SIDE: one timed download, checked against the original; appends
# "wall user sys maxrss_kib" to $work/SIDE.txt.
fetch() {
  local side=$1
  rm -f "$work/out"
  case $side in
    a) timed "$work/t" "$tavro_ftp" get --silent --passive --tls=required --ca-file "$work/certs/ca.crt" \
         --port "$port" "$url" "$work/out" ;;
    b) timed "$work/t" curl -s -S --ssl-reqd --cacert "$work/certs/ca.crt" -o "$work/out" "ftp://127.0.0.1:$port/big.bin" ;;
    c) timed "$work/t" "$tavro_ftp" get --silent --passive --tls=off --port "$port" "$url" "$work/out" ;;
    d) timed "$work/t" curl -s -S -o "$work/out" "ftp://127.0.0.1:$port/big.bin" ;;
  esac
  cmp -s "$work/out" "$work/root/big.bin" || { echo "side $side: the download differs from the original" >&2; exit 1; }
  rm -f "$work/out"
  cat "$work/t" >> "$work/$side.txt"
}

ratio() { paste -d' ' <(tail -n 1 "$work/$1.txt") <(tail -n 1 "$work/$2.txt") | awk '{print ($5 > 0 ? $1 / $5 : 0)}'; }

for s in a b c d; do : > "$work/$s.txt"; done
: > "$work/tls.txt"; : > "$work/plain.txt"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then fetch a; fetch b; fetch c; fetch d; else fetch b; fetch a; fetch d; fetch c; fi
  ratio a b >> "$work/tls.txt"
  ratio c d >> "$work/plain.txt"
done
printf 'cores: %s; rounds: %s; %s MiB; tavro-ftp: %s\n' "$(nproc)" "$rounds" "$size_mib" "$tavro_ftp"
printf '| mode | wall tavro-ftp s | wall curl s | tavro/curl (median of pairs) | cpu tavro-ftp s | cpu curl s |\n|---|---|---|---|---|---|\n'
for mode in tls plain; do
  if [ $mode = tls ]; then x=a; y=b; else x=c; y=d; fi
  awk -v m="$mode" -v aw="$(col 1 "$work/$x.txt")" -v bw="$(col 1 "$work/$y.txt")" -v r="$(median < "$work/$mode.txt")" \
      -v ac="$(cpu "$work/$x.txt")" -v bc="$(cpu "$work/$y.txt")" 'BEGIN {
    printf "| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", m, aw, bw, r, ac, bc }'
done
