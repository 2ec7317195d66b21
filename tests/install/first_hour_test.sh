#!/bin/sh
# The README's first hour, run as written: the fenced sh block under "## The first hour" is
# taken from the README and run command by command in an empty directory, with the build's
# programs first on the PATH.  Then what the two calls should have left is checked.  When this
# runs as root, the block runs in a network namespace of its own, so that its TCP port is
# nobody else's.
# Usage: first_hour_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/parlosign-first-hour.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v socat >/dev/null || fail "no socat (tools/install-deps installs what the tests need)"

awk '/^## The first hour/ { section = 1; next }
     /^## / { section = 0 }
     section && /^```sh$/ { block = 1; next }
     block && /^```$/ { exit }
     block { print }' "$source/README.md" >"$work/first-hour.sh"
[ -s "$work/first-hour.sh" ] || fail "the README has no sh block under \"## The first hour\""

isolate=""
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  isolate="unshare -n"
fi
mkdir "$work/run"
# The block runs in a session of its own, so that whatever it leaves running (a listener whose
# caller never came) ends with it.
(
  cd "$work/run"
  export PATH="$build:$PATH"
  unset RA FOSSIL_COM1 FOSSIL_COM0 PARLOSIGN_CONSOLE
  # -v shows each command of the block as it runs; -e stops at the first that fails.
  if [ -n "$isolate" ]; then
    exec setsid $isolate sh -c 'ip link set lo up && exec timeout 240 sh -ev "$1"' sh "$work/first-hour.sh"
  fi
  exec setsid timeout 240 sh -ev "$work/first-hour.sh"
) >"$work/output" 2>&1 &
block=$!
status=0
wait "$block" || status=$?
kill -TERM "-$block" 2>/dev/null || true
[ "$status" -eq 0 ] || { cat "$work/output"; fail "a command of the README's first hour failed (the last one shown)"; }

run="$work/run"
[ "$(grep -c 'VESKO: Jane Doe left a note!' "$run/wall/KIVO.LOG")" -eq 2 ] ||
  { cat "$work/output"; fail "the log does not tell of both calls' notes"; }
for file in "$run/wall/Q-Rolv.dat" "$run/node/WALL.ANS" "$run/node/WALL.ASC"; do
  grep -q "Hello from ranode" "$file" || { cat "$work/output"; fail "the message is not in $file"; }
done
grep -q "Hello from ranode" "$work/output" || fail "the README's commands did not show the bulletin"
echo "the README's first hour ran as written"
