#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite inside a
# private network namespace where only loopback exists.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh runtime build test
cmake --preset release >/dev/null
cmake --build --preset release

export QT_QPA_PLATFORM=offscreen
ctest_cmd=(ctest --preset release --timeout 300 -j2)

if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  echo "Running the tests in a private network namespace (loopback only)."
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "${ctest_cmd[@]}"
else
  echo "notice: cannot create a private network namespace here; running the tests without one." >&2
  exec "${ctest_cmd[@]}"
fi
