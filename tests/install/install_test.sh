#!/bin/sh
# Installs the build as a door directory and as a Debian package.
#   cmake --install: DIR holds the programs, the display files and the manual pages, and the
#     door runs there.
#   cpack -G DEB: the package lays its files out as Debian does; unpacked into a scratch root,
#     its ranode makes a door directory for an unprivileged user (nobody, when this runs as
#     root), and a whole call as that user leaves its message in the wall and both bulletins.
# All four programs answer --help, -h and --version with the build's version.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1
source=$2
version=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/parlosign-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the door's user reaches the package's programs below it
fail() { echo "FAIL: $*" >&2; exit 1; }
programs="parlosign ranode parlosign-console"
pages="parlosign.1 ranode.1 parlosign-console.1 parlosign-call.1"

# The door directory of cmake --install.
door="$work/door"
cmake --install "$build" --prefix "$door" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
for program in $programs; do
  [ -x "$door/$program" ] || fail "$program is not in the door directory"
done
[ -x "$door/parlosign-call" ] || fail "the telnet listener's parlosign-call is not in the door directory"
for unit in parlosign-telnet.socket parlosign-telnet@.service; do
  [ -f "$door/systemd/$unit" ] || fail "the systemd unit $unit is not in the door directory"
done
for page in $pages; do
  [ -f "$door/man/man1/$page" ] || fail "manual page $page is missing"
  head -1 "$door/man/man1/$page" | grep -q "\"parlosign $version\"" || fail "$page does not carry version $version"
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

# Help and version, without a BBS anywhere near: nothing is looked for, nothing attached.
for program in $programs parlosign-call; do
  for arg in --help -h --version; do
    out=$(cd "$work" && "$door/$program" "$arg" 2>&1) || fail "$program $arg ended with $?: $out"
    case "$arg:$out" in
      --version:"$program $version") ;;
      --version:*) fail "$program --version says \"$out\", not \"$program $version\"" ;;
      *:*"$program"*) ;;
      *) fail "$program $arg gave no help: $out" ;;
    esac
  done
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

# The Debian package.
command -v dpkg-deb >/dev/null || fail "no dpkg-deb (tools/install-deps installs what the tests need)"
command -v socat >/dev/null || fail "no socat (tools/install-deps installs what the tests need)"
(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/package/*.deb) || fail "cpack made no package"
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/listing"
grep -v '/$' "$work/listing" | sort >"$work/contents"
{
  for program in $programs; do echo "./usr/bin/$program"; done
  echo ./usr/bin/parlosign-call
  for page in $pages; do echo "./usr/share/man/man1/$page.gz"; done
  echo ./usr/lib/systemd/system/parlosign-telnet.socket
  echo ./usr/lib/systemd/system/parlosign-telnet@.service
  for name in $displays; do echo "./usr/share/parlosign/$name"; done
  echo ./usr/share/doc/parlosign/README.md
  echo ./usr/share/doc/parlosign/copyright
  echo ./usr/share/doc/parlosign/changelog.gz
} | sort >"$work/expected"
diff "$work/expected" "$work/contents" || fail "the package's files differ from the list above (- expected, + packed)"
grep -v '^\./usr/' "$work/listing" | grep -qv '^\./$' && fail "the package owns a directory outside /usr"
[ "$(dpkg-deb -f "$deb" Package)" = parlosign ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"

root="$work/root"
dpkg-deb -x "$deb" "$root"
grep -qx 'ExecStart=/usr/bin/parlosign-call' "$root/usr/lib/systemd/system/parlosign-telnet@.service" ||
  fail "the packed service does not run /usr/bin/parlosign-call"
grep -qx "ExecStart=$door/parlosign-call" "$door/systemd/parlosign-telnet@.service" ||
  fail "the door directory's service does not run its own parlosign-call"
cmp -s "$source/doc/copyright" "$root/usr/share/doc/parlosign/copyright" ||
  fail "the packed copyright is not doc/copyright"
# The copyright file's licence is LICENSE's MIT text, word for word.
awk 'paragraph { sub(/^ /, ""); sub(/^\.$/, ""); print } /^License: Expat$/ && previous == "" { paragraph = 1 }
     { previous = $0 }' "$source/doc/copyright" >"$work/licence"
[ -s "$work/licence" ] && sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE" | diff - "$work/licence" ||
  fail "the licence in doc/copyright is not the text of LICENSE"
gzip -dc "$root/usr/share/man/man1/parlosign.1.gz" | head -1 | grep -q "\"parlosign $version\"" ||
  fail "the packed manual page does not carry version $version"

# A door directory for the BBS's user, and a whole call as that user: the caller on a socket
# pair that socat makes between the door (descriptor 3, as a DOOR32.SYS telnet line says) and
# ranode's scripted caller.
as_user=""
user=$(id -un)
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  user=nobody
  as_user="setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups"
fi
wall="$work/wall"
"$root/usr/bin/ranode" door "$wall" --user "$user" >"$work/door.log" 2>&1 || { cat "$work/door.log"; fail "ranode door"; }
[ "$(stat -c '%U %a' "$wall")" = "$user 750" ] || fail "the door directory is $(stat -c '%U %a' "$wall"), not $user 750"
[ "$(readlink "$wall/parlosign")" = "$root/usr/bin/parlosign" ] || fail "the door directory's program links to $(readlink "$wall/parlosign")"
for name in $displays; do
  cmp -s "$source/door/display/$name" "$wall/$name" || fail "ranode door did not copy $name"
done
callnode="$work/callnode"
"$root/usr/bin/ranode" make "$callnode" --door32 --name "Jane Doe" --ansi --speed 38400 \
  --comm-type 2 --comm-handle 3 --no-display-files >/dev/null
chown -R "$user" "$callnode"
cat >"$work/door.sh" <<SH
#!/bin/sh
cd "$callnode" && exec "$wall/parlosign" "$callnode/WALL"
SH
chmod 755 "$work/door.sh"
timeout 120 socat EXEC:"$root/usr/bin/ranode call" EXEC:"$as_user $work/door.sh",fdin=3,fdout=3 \
  >"$work/call.log" 2>&1 || { cat "$work/call.log" "$wall/KIVO.LOG"; fail "the call as $user did not end well"; }
for file in "$wall/Q-Rolv.dat" "$callnode/WALL.ANS" "$callnode/WALL.ASC"; do
  grep -q "Hello from ranode" "$file" || { cat "$work/call.log"; fail "the message is not in $file"; }
  [ "$(stat -c %U "$file")" = "$user" ] || fail "$file was not written by $user"
done
grep -q "VESKO: Jane Doe left a note!" "$wall/KIVO.LOG" || fail "the door directory's log lacks the note"
echo "installed, packed and called as $user: $deb"
