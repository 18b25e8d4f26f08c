#!/usr/bin/env bash
# scripts/setup's lists: the program alone installs no test server and no
# test tool, the tests' list has them, every listed package is one this
# machine has installed (so the names are real), and the servers that
# conflict with vsftpd are unpacked, not installed.
#
# Usage: setup_test.sh SOURCE-DIR
set -euo pipefail
source=$1
fail() { echo "setup_test: $*" >&2; exit 1; }

run=$("$source/scripts/setup" --print)
all=$("$source/scripts/setup" --test --print)
[ -n "$run" ] || fail "the run list is empty"

# Test servers, test frameworks and the GUI run's X tools.
test_only=(vsftpd python3-pyftpdlib pure-ftpd proftpd-basic libgtest-dev googletest xvfb trayer xdotool openbox)
for p in "${test_only[@]}"; do
  if grep -qxF "$p" <<<"$run"; then
    fail "scripts/setup for the program alone would install $p"
  fi
done
for p in vsftpd python3-pyftpdlib libgtest-dev xvfb groff-base; do
  grep -qxF "$p" <<<"$all" || fail "scripts/setup --test would not install $p"
done
for p in cmake ninja-build qt6-base-dev libsodium-dev dpkg-dev file; do
  grep -qxF "$p" <<<"$run" || fail "scripts/setup would not install $p"
done
# The test list adds to the run list.
while read -r p; do
  grep -qxF "$p" <<<"$all" || fail "--test drops $p"
done <<<"$run"
# The benchmarks' list adds their peers and the delayed link's switch to the
# test list; the tests need none of them.
bench=$("$source/scripts/setup" --bench --print)
for p in lftp aria2 vde2; do
  grep -qxF "$p" <<<"$bench" || fail "scripts/setup --bench would not install $p"
  ! grep -qxF "$p" <<<"$all" || fail "scripts/setup --test would install $p"
done
while read -r p; do
  grep -qxF "$p" <<<"$bench" || fail "--bench drops $p"
done <<<"$all"
# One package a line, each one Debian knows here.
while read -r p; do
  [[ $p =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || fail "not a package name: '$p'"
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    fail "$p is listed but not installed on this machine"
done <<<"$all"

# proftpd and pure-ftpd conflict with vsftpd: never installed, only
# unpacked by --test for the tests to run.
for p in proftpd-core pure-ftpd; do
  ! grep -qxF "$p" <<<"$all" || fail "scripts/setup --test would install $p, which conflicts with vsftpd"
  grep -qE "^  $p\$" "$source/scripts/setup" || fail "scripts/setup does not unpack $p"
  [ -s "/var/cache/tavro-test-servers/$p/.version" ] || fail "$p is not unpacked here (scripts/setup --test)"
done

set +e
"$source/scripts/setup" --bogus >/dev/null 2>&1; status=$?
set -e
[ $status = 2 ] || fail "an unknown option gave $status"
echo "setup_test: $(wc -l <<<"$run") packages to build and run, $(wc -l <<<"$all") with the tests"
