#!/usr/bin/env bash
# Installs the Debian packages Varnok needs to build and test, when missing.
# Runs apt-get as root or through sudo; says clearly when neither is possible.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev libgl-dev
  libinih-dev libgeographiclib-dev libspdlog-dev
  # soundings: CRS, WKT and GeoPackage output (runtime libgdal32 comes with it);
  # gdal-bin gives the tests ogrinfo and gdalinfo, and the surface mosaic steps
  libgdal-dev gdal-bin
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  fonts-liberation
  libgtest-dev libgmock-dev libbenchmark-dev libopenblas-dev
  # the sanitizer and fuzzing stage of CI
  clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # gpsd as GPS source (libgps is optional to build); gpsd and gpsfake
  # (in gpsd-clients) serve its integration tests
  libgps-dev gpsd gpsd-clients
  iproute2 util-linux
  help2man librsvg2-bin desktop-file-utils appstream dpkg-dev file man-db
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}"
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
