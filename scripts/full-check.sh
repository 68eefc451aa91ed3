#!/usr/bin/env bash
# The whole check, as CI runs it: the release suite (./test.sh), the asan
# preset's unit and integration tests, then every fuzz target for FUZZ_SECONDS
# (default 30) on its seed corpus. Everything must pass. Prints how long each
# stage took. With --no-release the first stage is left out (CI runs
# ./test.sh itself first).
# Needs clang-14, libfuzzer-14-dev and libclang-rt-14-dev (install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

run_release=1
[ "${1:-}" = "--no-release" ] && run_release=0

fuzz_seconds=${FUZZ_SECONDS:-30}
start=$(date +%s)
stage() { echo "== $1 ($(( $(date +%s) - start )) s so far)"; }

if [ "$run_release" -eq 1 ]; then
  stage "release build and suite"
  ./test.sh
else
  scripts/install-deps.sh runtime build test
fi

# The window is not under test here: the asan tree builds the engine, the
# tools and the unit and integration programs.
stage "asan build"
[ -f build/asan/build.ninja ] || cmake --preset asan -DVARNOK_BUILD_UI=OFF >/dev/null
cmake --build --preset asan -j2

# Runs a command in a private network namespace where only loopback exists.
isolated() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

stage "asan unit and integration tests"
isolated ctest --preset asan -L 'unit|integration' --timeout 600 -j2

stage "fuzz build"
[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

# Each target runs with a fixed seed, so runs differ only by how far the time
# lets each get, in a scratch folder (some write files beside their input)
# on a copy of its seeds, so the committed corpus only changes on purpose.
stage "fuzzing, ${fuzz_seconds} s per target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for target in "$PWD"/build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  seeds=fuzz/corpus/${name%_fuzz}
  mkdir -p "$work/$name/corpus"
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work/$name/corpus/"
  status=0
  (cd "$work/$name" && isolated "$target" -seed=1 -max_total_time="$fuzz_seconds" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 corpus >log 2>&1) || status=$?
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$name/log")
  cov=$(grep -Eo 'cov: [0-9]+' "$work/$name/log" | tail -1)
  echo "-- $name: status $status, ${execs:-?} exec/s, ${cov:-cov: ?}"
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY|Test unit written|deadly signal' "$work/$name/log" | head -20 || true
    cp -r "$work/$name" "build/fuzz/failed-$name" && echo "   inputs and log kept in build/fuzz/failed-$name"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || { echo "a fuzz target failed" >&2; exit 1; }

stage "all passed"
