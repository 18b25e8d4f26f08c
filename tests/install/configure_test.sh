#!/usr/bin/env bash
# The program builds without GoogleTest: with GoogleTest out of reach the
# project configures, the programs are there to build and no suite is.
#
# Usage: configure_test.sh SOURCE-DIR CMAKE
set -euo pipefail
source=$1 cmake=$2
fail() { echo "configure_test: $*" >&2; exit 1; }
work=$(mktemp -d /tmp/tavro-configure-XXXXXX)
trap 'rm -rf "$work"' EXIT

"$cmake" -S "$source" -B "$work/b" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/out" 2>&1 ||
  { cat "$work/out"; fail "configuring without GoogleTest failed"; }
grep -q '^TAVRO_BUILD_TESTS:BOOL=OFF$' "$work/b/CMakeCache.txt" || fail "the tests are on without GoogleTest"
ninja -C "$work/b" -t targets all >"$work/targets"
for t in tavro tavro-ftp; do
  grep -q "^$t:" "$work/targets" || fail "no target $t"
done
if grep -qE '^(platform_test|ftp_component_test|app_test):' "$work/targets"; then
  fail "a suite is built without GoogleTest"
fi
[ ! -e "$work/b/CTestTestfile.cmake" ] || fail "tests registered without GoogleTest"

# Asked for without GoogleTest: a clear refusal, not a half-built tree.
if "$cmake" -S "$source" -B "$work/c" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DTAVRO_BUILD_TESTS=ON \
    >"$work/out" 2>&1; then
  fail "TAVRO_BUILD_TESTS=ON configured without GoogleTest"
fi
grep -q GTest "$work/out" || fail "the refusal does not name GTest: $(cat "$work/out")"
echo "configure_test: builds tavro and tavro-ftp without GoogleTest"
