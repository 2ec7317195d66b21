#!/bin/sh
# Installs the build into an empty directory and packs it as a Debian package: the door
# directory holds the programs, the display files and the manual pages, the installed door
# runs there, and the package lists the same files under /opt/parlosign.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/parlosign-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

door="$work/door"
cmake --install "$build" --prefix "$door" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
for program in parlosign ranode parlosign-console; do
  [ -x "$door/$program" ] || fail "$program is not in the door directory"
done
for page in parlosign.1 ranode.1 parlosign-console.1; do
  [ -f "$door/man/man1/$page" ] || fail "manual page $page is missing"
done
displays=""
for file in "$source"/door/display/*; do
  [ -f "$file" ] || continue
  name=$(basename "$file")
  displays="$displays $name"
  cmp -s "$file" "$door/$name" || fail "display file $name is not beside the program"
done
# The menu and goodbye screens in every form the door chooses from.
for name in ROLV_Mnu.ANS ROLV_Mnu.AVT ROLV_Mnu.ASC Goodbye.ANS Goodbye.AVT Goodbye.ASC; do
  case " $displays " in *" $name "*) ;; *) fail "display file $name is not installed" ;; esac
done

# The installed door runs from the door directory: its log lies there.
node="$work/node"
# A caller on standard input and output, as a BBS that hands no socket over runs the door; the
# twit list ends the run.
"$door/ranode" make "$node" --door32 --name "Jane Doe" --speed 38400 --comm-handle -1 >/dev/null
echo "Jane Doe" >"$door/TWIT.CTL"
(cd "$node" && env -u RA -u FOSSIL_COM1 "$door/parlosign" "$node/WALL" </dev/null >/dev/null 2>&1) ||
  fail "the installed door did not end with exit code 0"
[ -f "$door/KIVO.LOG" ] || fail "the installed door wrote no log beside itself"
rm -f "$door/TWIT.CTL"

command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: package not checked"; exit 0; }
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/package/*.deb) || fail "cpack made no package"
dpkg-deb -c "$deb" >"$work/contents"
for path in parlosign ranode parlosign-console man/man1/parlosign.1 $displays; do
  grep -q " \./opt/parlosign/$path\$" "$work/contents" || { cat "$work/contents"; fail "package lacks $path"; }
done
dpkg-deb -f "$deb" Package | grep -qx parlosign || fail "package name"
echo "installed and packed: $deb"
