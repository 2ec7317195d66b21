#!/bin/sh
# The README's first hour, run as written: the fenced sh block under "## The first hour" is
# taken from the README and run command by command in an empty directory, with the build's
# programs first on the PATH.  Then what the two calls should have left is checked.  When this
# runs as root, the block runs in a network namespace of its own, so that its TCP port is
# nobody else's, and it runs once more with that port taken.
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

# With its port taken, the block stops at once and says why, before it makes anything.
if [ -n "$isolate" ]; then
  mkdir "$work/taken"
  status=0
  (
    cd "$work/taken"
    export PATH="$build:$PATH"
    exec setsid unshare -n sh -c '
      ip link set lo up
      socat TCP-LISTEN:2323,bind=127.0.0.1,reuseaddr,fork SYSTEM:true &
      tries=0
      until socat -u OPEN:/dev/null TCP:127.0.0.1:2323 2>/dev/null; do
        tries=$((tries + 1)); [ "$tries" -lt 100000 ] || exit 99
      done
      timeout 60 sh -e "$1"; status=$?
      kill $!; exit $status' sh "$work/first-hour.sh"
  ) >"$work/taken.output" 2>&1 || status=$?
  [ "$status" -ne 0 ] && [ "$status" -ne 99 ] && [ "$status" -ne 124 ] ||
    { cat "$work/taken.output"; fail "with port 2323 taken the block ended with $status"; }
  grep -qx "port 2323 is taken: set port= to a free one and start again" "$work/taken.output" ||
    { cat "$work/taken.output"; fail "with port 2323 taken the block did not say so"; }
  [ -z "$(ls "$work/taken")" ] || fail "with port 2323 taken the block made $(ls "$work/taken")"
fi
echo "the README's first hour ran as written"
