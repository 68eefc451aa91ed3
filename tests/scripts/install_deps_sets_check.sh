#!/usr/bin/env bash
# The demo's package sets hold no test tools: ./run.sh installs the runtime
# and build sets only, ./test.sh adds the test set, and a tree configured
# without GoogleTest and the benchmark library still builds its programs.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
fail() { echo "install-deps check: $*" >&2; exit 1; }

demo=$("$top/scripts/install-deps.sh" --list runtime build)
for p in clang-14 libfuzzer-14-dev libclang-rt-14-dev libbenchmark-dev libgtest-dev libgmock-dev gpsd gpsd-clients lintian; do
  printf '%s\n' "$demo" | grep -qx "$p" && fail "the demo's sets install $p"
done
for p in qt6-base-dev fonts-liberation libpng-dev cmake; do
  printf '%s\n' "$demo" | grep -qx "$p" || fail "the demo's sets lack $p"
done
tests=$("$top/scripts/install-deps.sh" --list runtime build test)
for p in libgtest-dev libbenchmark-dev clang-14 gpsd gpsd-clients; do
  printf '%s\n' "$tests" | grep -qx "$p" || fail "the test set lacks $p"
done
"$top/scripts/install-deps.sh" --list nosuchset >/dev/null 2>&1 && fail "an unknown set is accepted"

grep -qx 'scripts/install-deps.sh runtime build' "$top/run.sh" || fail "run.sh does not install the runtime and build sets only"
grep -qx 'scripts/install-deps.sh runtime build test' "$top/test.sh" || fail "test.sh does not install the test set"

# Without the test packages the tree configures, with the programs and without the tests.
if [ "${1:-}" = "--configure" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  cmake -S "$top" -B "$scratch" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > "$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "the tree does not configure without GoogleTest"; }
  grep -q "Tests: not built" "$scratch/configure.log" || fail "no notice that the tests are not built"
  grep -q "build varnok-convert:" "$scratch/build.ninja" || fail "the programs are not in the build"
fi
echo "install-deps check: passed"
