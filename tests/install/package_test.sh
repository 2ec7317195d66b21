#!/bin/sh
# The Debian package as it ships: a Release build of this source, packed with cpack.
#   build    builds it into BUILD_DIR/package-release (kept, so that a second run only rebuilds
#            what changed)
#   lintian  lintian finds no error, no warning and no hardening information in it
#   install  as root, in a mount namespace of its own whose /usr, /etc and /var are overlays
#            on the machine's (so that the machine itself is left untouched): dpkg installs
#            it, the door run from the PATH in an empty directory and in /usr/bin writes
#            nothing under /usr and ends non-zero with the reason, and after a purge nothing
#            of the package is left: no file, no user, no state directory; installed again,
#            a wall that callers wrote is kept by the purge, which says so
# Usage: package_test.sh build|lintian|install BUILD_DIR SOURCE_DIR
set -eu
mode=$1
build=$2
source=$3
release="$build/package-release"
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
deb() { ls "$release"/package/parlosign_*.deb 2>/dev/null | head -1; }

case $mode in
build)
  cmake -S "$source" -B "$release" -DCMAKE_BUILD_TYPE=Release -DPARLOSIGN_TESTS=OFF >"$release.log" 2>&1 ||
    { cat "$release.log"; fail "cmake could not configure the Release build"; }
  cmake --build "$release" -j 2 --target parlosign ranode parlosign-console manual_pages package_changelog \
    >>"$release.log" 2>&1 || { tail -50 "$release.log"; fail "the Release build failed"; }
  rm -rf "$release/package"
  (cd "$release" && cpack -G DEB -B "$release/package") >>"$release.log" 2>&1 ||
    { tail -50 "$release.log"; fail "cpack -G DEB"; }
  [ -n "$(deb)" ] || fail "cpack made no package"
  echo "packed $(deb)"
  ;;

lintian)
  command -v lintian >/dev/null || skip "no lintian (tools/install-deps installs it)"
  [ -n "$(deb)" ] || fail "no package: the test Package.ReleaseBuild makes it"
  out=$(lintian -I --tag-display-limit 0 "$(deb)" 2>&1) || true
  echo "$out"
  echo "$out" | grep -E '^[EW]: ' && fail "lintian reports errors or warnings"
  echo "$out" | grep -E 'hardening-' && fail "lintian reports missing hardening"
  echo "$out" | grep -E '^[EWIXP]: .*copyright' && fail "lintian reports on the copyright file"
  echo "lintian: no error, no warning, no hardening information"
  ;;

install)
  [ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
  unshare -m true 2>/dev/null || skip "no mount namespace to install the package in"
  [ -n "$(deb)" ] || fail "no package: the test Package.ReleaseBuild makes it"
  work=$(mktemp -d "${TMPDIR:-/tmp}/parlosign-package.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"
  cp "$(deb)" "$work/parlosign.deb"
  cat >"$work/inside.sh" <<'SH'
set -eu
work=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
mount --make-rprivate /
for dir in usr etc var; do
  mkdir -p "$work/overlay/$dir/upper" "$work/overlay/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$work/overlay/$dir/upper,workdir=$work/overlay/$dir/work" "/$dir"
done
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
unset TMPDIR RA FOSSIL_COM1 PARLOSIGN_CONSOLE PARLOSIGN_WALL_DIR STATE_DIRECTORY
dpkg -i "$work/parlosign.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
getent passwd parlosign >/dev/null || fail "the package made no user parlosign"
[ "$(stat -c %U /var/lib/parlosign)" = parlosign ] || fail "/var/lib/parlosign is not the user parlosign's"
version=$(dpkg-query -W -f='${Version}' parlosign)
for program in parlosign ranode parlosign-console parlosign-call; do
  for arg in --help -h --version; do
    out=$(cd /usr/bin && "$program" "$arg" 2>&1) || fail "the installed $program $arg ended with $?: $out"
  done
  [ "$out" = "$program $version" ] || fail "the installed $program --version says $out"
done
# What the package put under /usr, against which nothing may be added.
find "$work/overlay/usr/upper" | sort >"$work/usr-installed"

mkdir "$work/empty"
for dir in "$work/empty" /usr/bin; do
  status=0
  (cd "$dir" && parlosign WALL </dev/null >/dev/null 2>"$work/stderr") || status=$?
  [ "$status" -eq 244 ] || { cat "$work/stderr"; fail "parlosign from the PATH in $dir ended with $status, not 244"; }
  grep -q '^parlosign: Set-up: /usr/bin is not a door directory (a system directory), so the door writes nothing there: make one with "ranode door DIR"' \
    "$work/stderr" || { cat "$work/stderr"; fail "parlosign in $dir did not say why it ended"; }
done
grep -q ' is not a door directory ' "$work/empty/KIVO.LOG" || fail "the refusal is not in the start directory's log"
find "$work/overlay/usr/upper" | sort | diff "$work/usr-installed" - || fail "the door wrote under /usr (+)"

# The sysop's own door directory stays; everything else of the package goes with the purge.
ranode door "$work/wall" >/dev/null
dpkg --purge parlosign >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge"; }
[ -L "$work/wall/parlosign" ] || fail "the purge took the sysop's door directory"
left=$(find "$work/overlay/usr/upper" ! -type d)
[ -z "$left" ] || fail "the purge left under /usr: $left"
left=$(find "$work/overlay" -path '*/upper/*' -name '*parlosign*')
[ -z "$left" ] || fail "the purge left: $left"
[ ! -e /var/lib/parlosign ] || fail "the purge left /var/lib/parlosign"
! getent passwd parlosign >/dev/null || fail "the purge left the user parlosign"
! getent group parlosign >/dev/null || fail "the purge left the group parlosign"

# A wall that callers wrote outlives the purge, and the purge says where it is.
dpkg -i "$work/parlosign.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i, a second time"; }
echo "a message" >/var/lib/parlosign/Q-Rolv.dat
dpkg --purge parlosign >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "dpkg --purge with a wall"; }
grep -q "the wall's messages are kept in /var/lib/parlosign; remove it with: rm -r /var/lib/parlosign" \
  "$work/purge.log" || { cat "$work/purge.log"; fail "the purge did not say that it kept the wall"; }
[ "$(cat /var/lib/parlosign/Q-Rolv.dat)" = "a message" ] || fail "the purge did not keep the wall"
! getent passwd parlosign >/dev/null || fail "the purge with a wall left the user parlosign"
echo "installed, refused /usr/bin, purged clean; a wall kept and named"
SH
  unshare -m sh "$work/inside.sh" "$work"
  ;;
*) fail "mode $mode: build, lintian or install" ;;
esac
