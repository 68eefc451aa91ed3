#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, checks what an
# operator would use, and removes it again. Needs root (or sudo) and changes
# the system's installed packages, so only run it when asked:
#     scripts/package-check.sh
set -euo pipefail

cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

step() { printf '\n== %s\n' "$*"; }
fail() { echo "package-check: FAILED: $*" >&2; exit 1; }

step "building the package"
scripts/install-deps.sh
if [ ! -f build/release/CMakeCache.txt ]; then
  cmake --preset release
fi
cmake --build --preset release -j2 --target package
deb=$(ls -t build/release/varnok_*.deb | head -n1)
[ -n "$deb" ] || fail "no varnok_*.deb was made"
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "installing $deb"
# apt-get wants a path with a slash to take a local file.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb"

cleanup() {
  step "removing the package"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q varnok
  if dpkg-query -W -f='${Status}' varnok 2>/dev/null | grep -q "install ok installed"; then
    echo "package-check: varnok is still installed" >&2
    exit 1
  fi
  for f in /usr/bin/varnok /usr/bin/varnok-convert /usr/share/applications/org.varnok.Varnok.desktop; do
    [ ! -e "$f" ] || { echo "package-check: $f is left behind" >&2; exit 1; }
  done
  echo "removed cleanly"
}
trap cleanup EXIT

step "programs on the PATH"
# Run from / with a fresh home, so nothing of the build tree is found by accident.
check_home=$(mktemp -d)
(cd / && HOME="$check_home" varnok --version) || fail "varnok --version"
[ "$(command -v varnok)" = /usr/bin/varnok ] || fail "varnok is not the installed one"
(cd / && HOME="$check_home" varnok-convert --help | head -n 3) || fail "varnok-convert --help"
for p in varnok-dump varnok-headsim varnok-sensorsim; do
  "$p" --version || fail "$p --version"
done
rm -rf "$check_home"

step "manual pages"
for p in varnok varnok-convert varnok-dump varnok-headsim varnok-sensorsim; do
  man -w "$p" || fail "no manual page for $p"
done
man -P cat varnok-convert 2>/dev/null | head -n 12

step "desktop entry, icons and metainfo"
desktop-file-validate /usr/share/applications/org.varnok.Varnok.desktop || fail "desktop entry"
appstreamcli validate --no-net /usr/share/metainfo/org.varnok.Varnok.metainfo.xml || fail "metainfo"
for icon in scalable/apps/varnok.svg 48x48/apps/varnok.png 128x128/apps/varnok.png 256x256/apps/varnok.png; do
  ls -l "/usr/share/icons/hicolor/$icon" || fail "icon $icon"
done

step "package dependencies"
dpkg-query -W -f='${Depends}\n' varnok

echo
echo "package-check: all checks passed"
