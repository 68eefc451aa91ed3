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
scripts/install-deps.sh runtime build package
if [ ! -f build/release/CMakeCache.txt ]; then
  cmake --preset release
fi
cmake --build --preset release -j2 --target package
deb=$(ls -t build/release/varnok_*.deb | head -n1)
[ -n "$deb" ] || fail "no varnok_*.deb was made"
echo "$deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'

step "hardening flags"
# Every compile of the release tree has Debian's hardening flags.
python3 - build/release/compile_commands.json <<'PY' || fail "a file is compiled without the hardening flags"
import json, sys
entries = json.load(open(sys.argv[1]))
bad = [e["file"] for e in entries
       if not all(f in e["command"] for f in ("-D_FORTIFY_SOURCE=2", "-fstack-protector-strong"))]
print(f"{len(entries) - len(bad)} of {len(entries)} compiles hardened")
for f in bad[:10]:
    print("  not hardened:", f)
sys.exit(1 if bad else 0)
PY
grep -q -- '-Wl,-z,now' build/release/build.ninja || fail "the programs are not linked with -z now"

step "lintian"
# Errors and warnings fail the check; the info tags left are listed.
lintian_out=$(lintian --info --display-info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
printf '%s\n' "$lintian_out" | grep -E '^[EWI]: ' || echo "(no tags)"
if printf '%s\n' "$lintian_out" | grep -qE '^[EW]: '; then
  fail "lintian reports errors or warnings"
fi
# Hardened and stripped: these are only info tags, but the release build must not earn them.
if printf '%s\n' "$lintian_out" | grep -E '^I: .*(hardening-no-|unstripped-binary|binary-has-unneeded-section)'; then
  fail "a program is not hardened or not stripped"
fi

step "package contents"
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/share/doc/varnok/copyright ./usr/share/doc/varnok/changelog.gz \
         ./usr/share/mime/packages/org.varnok.Varnok.xml; do
  printf '%s\n' "$contents" | grep -q " $f\$" || fail "$f is not in the package"
done
# The description: the summary once, then the long text indented by one space.
description=$(dpkg-deb -f "$deb" Description)
summary=$(printf '%s\n' "$description" | head -n 1)
[ "$(printf '%s\n' "$description" | grep -cF "$summary")" -eq 1 ] || fail "the summary is repeated in the description"
printf '%s\n' "$description" | tail -n +2 | grep -qv '^ [^ ]' && fail "a description line is not indented by exactly one space"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
printf '%s\n' "$maintainer" | grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>$' || fail "maintainer '$maintainer'"
licence=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/metainfo/org.varnok.Varnok.metainfo.xml |
          sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p')
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/varnok/copyright | grep -qx "License: $licence" ||
  fail "the copyright file does not state the metainfo's licence $licence"
echo "maintainer: $maintainer; licence: $licence"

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
  for f in /usr/bin/varnok /usr/bin/varnok-convert /usr/share/applications/org.varnok.Varnok.desktop \
           /usr/share/mime/packages/org.varnok.Varnok.xml /usr/share/doc/varnok/copyright; do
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
for p in varnok varnok-convert varnok-dump varnok-headsim varnok-sensorsim; do
  page=$(man -P cat "$p" 2>/dev/null)
  for section in SYNOPSIS DESCRIPTION FILES ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    printf '%s\n' "$page" | grep -qx "$section" || fail "the manual page of $p has no $section"
  done
  # The exit status is stated once, in its section, not again from --help.
  ! printf '%s\n' "$page" | grep -q 'Exit status:' || fail "the manual page of $p states its exit status twice"
done
# man -k reads the index man-db's trigger keeps; a system without the
# trigger's auto-update flag gets the index made here.
[ -e /var/cache/man/index.db ] && [ -e /var/lib/man-db/auto-update ] || "${as_root[@]}" mandb -q
apropos_out=$(man -k varnok)
printf '%s\n' "$apropos_out"
for p in varnok varnok-convert varnok-dump varnok-headsim varnok-sensorsim; do
  printf '%s\n' "$apropos_out" | grep -q "^$p (1)" || fail "man -k varnok does not list $p"
done

step "desktop entry, icons and metainfo"
desktop-file-validate /usr/share/applications/org.varnok.Varnok.desktop || fail "desktop entry"
grep -qx 'Exec=varnok %F' /usr/share/applications/org.varnok.Varnok.desktop || fail "the desktop entry does not open files"
grep -qx 'MimeType=application/x-varnok-qgk;' /usr/share/applications/org.varnok.Varnok.desktop ||
  fail "the desktop entry does not name the recordings' MIME type"
# shared-mime-info's trigger rebuilds the database; where it is not installed
# the check reads the package's definition itself.
if command -v update-mime-database >/dev/null 2>&1; then
  grep -q '^application/x-varnok-qgk:\*\.qgk$' /usr/share/mime/globs || fail ".qgk is not in the MIME database"
fi
grep -q '<glob pattern="\*\.qgk"/>' /usr/share/mime/packages/org.varnok.Varnok.xml || fail "MIME definition of .qgk"
appstreamcli validate --no-net /usr/share/metainfo/org.varnok.Varnok.metainfo.xml || fail "metainfo"
for icon in scalable/apps/varnok.svg 48x48/apps/varnok.png 128x128/apps/varnok.png 256x256/apps/varnok.png; do
  ls -l "/usr/share/icons/hicolor/$icon" || fail "icon $icon"
done

step "package dependencies"
dpkg-query -W -f='${Depends}\n' varnok

echo
echo "package-check: all checks passed"
