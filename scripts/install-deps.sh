#!/usr/bin/env bash
# Installs the Debian packages Varnok needs, when missing, by set:
#   runtime  what the operator program and the tools need to run
#   build    what building them from this tree needs
#   test     the test suite, the benchmarks and the sanitizer/fuzzing stage
#   package  making and checking the Debian package
# With no set named, all four are installed. ./run.sh asks for runtime and
# build only, so a survey computer never gets a fuzzing compiler or a gpsd
# daemon as a side effect of the demo.
#   --list SET...  prints the packages of the sets and installs nothing
# Runs apt-get as root or through sudo; says clearly when neither is possible.
set -euo pipefail

runtime=(
  fonts-liberation
  gstreamer1.0-plugins-good gstreamer1.0-plugins-base
)
build=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev libgl-dev
  libinih-dev libgeographiclib-dev libspdlog-dev libpng-dev zlib1g-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # gpsd as GPS source: the client library only (optional to build)
  libgps-dev
  # the manual pages and the raster icons are made by the default build
  help2man librsvg2-bin
  # soundings and surfaces: CRS, WKT, GeoPackage, GeoTIFF and BAG (runtime libgdal32 comes with it)
  libgdal-dev
)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev
  # the sanitizer and fuzzing stage of CI
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # gpsd and gpsfake (in gpsd-clients) serve the gpsd integration tests
  gpsd gpsd-clients
  # ./test.sh runs the suite in a private network namespace
  iproute2 util-linux
  # ogrinfo and gdalinfo read back the soundings and surfaces in the tests
  gdal-bin
)
package=(
  desktop-file-utils appstream dpkg-dev file man-db lintian
)

list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(runtime build test package)

packages=()
for set in "${sets[@]}"; do
  case "$set" in
    runtime) packages+=("${runtime[@]}") ;;
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}") ;;
    package) packages+=("${package[@]}") ;;
    *) echo "install-deps.sh: unknown set '$set' (runtime, build, test, package)" >&2; exit 2 ;;
  esac
done

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages (${sets[*]}): ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  as_root=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  as_root=(sudo)
else
  echo "error: these packages are missing and I cannot install them (not root, no sudo):" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
