#!/usr/bin/env bash
# Two systems and a hub through the real binkd and crashmail: tools/interbbs-demo sets them
# up and carries a message from a to b; then, on the same systems, the message never comes
# twice, a cleared message stays gone, a hub that is down delays a message without losing or
# doubling it, and a refused system's message never reaches the wall.
# Usage: interbbs_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$2
for tool in binkd crashmail socat; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    echo "SKIPPED: $tool is not installed (tools/install-deps installs it); the InterBBS test needs it"
    exit 77
  fi
done
binkd=$(command -v binkd || echo /usr/sbin/binkd)
# Under /tmp whatever TMPDIR says: crashmail keeps the paths of its configuration in short
# fields, and a long temporary directory makes it lose the base.
work=$(mktemp -d /tmp/parlosign-interbbs.XXXXXX)
hub_pid=""
cleanup() {
  if [ -n "$hub_pid" ]; then kill "$hub_pid" 2>/dev/null || true; wait "$hub_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${KEEP:-}" ] && trap - EXIT
fail() { echo "FAIL: $*" >&2; for f in "$work"/demo/*/crashmail.log "$work"/demo/*/door/KIVO.LOG; do echo "--- $f"; tail -20 "$f"; done >&2; exit 1; }
export PATH="$build:$PATH"
d=$work/demo

PARLOSIGN_BUILD=$build "$source/tools/interbbs-demo" "$d" >"$work/demo.out" 2>&1 || { cat "$work/demo.out"; fail "the demo did not carry the message from a to b"; }
first="Hello from system A, over the echo!"

on_wall() { ranode wall "$d/b/door" list | grep -cF "$1" || true; }
import_b() { ranode wall "$d/b/door" import "$d/b/node/WALL"; }
hub_up() {
  "$binkd" -s "$d/hub/binkd.conf" >>"$d/hub/binkd.out" 2>&1 &
  hub_pid=$!
  local port
  port=$(awk '$1 == "iport" { print $2 }' "$d/hub/binkd.conf")
  for _ in $(seq 1 200); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return; sleep 0.05; done
  fail "the hub's binkd does not listen"
}
hub_down() { kill "$hub_pid"; wait "$hub_pid" 2>/dev/null || true; hub_pid=""; }
save_on_a() {
  INTERBBS_MESSAGE=$1 socat EXEC:"$d/a/caller.sh" EXEC:"$d/a/door.sh",fdin=3,fdout=3 >/dev/null 2>&1 || fail "the caller on a could not save"
}
a_sends() {
  crashmail SCAN SETTINGS "$d/a/crashmail.prefs" >/dev/null
  "$binkd" -p -P 21:1/100 "$d/a/binkd.conf" >>"$d/a/binkd.out" 2>&1 || true
}
hub_and_b() {
  crashmail TOSS SETTINGS "$d/hub/crashmail.prefs" >/dev/null
  "$binkd" -p -P 21:1/100 "$d/b/binkd.conf" >>"$d/b/binkd.out" 2>&1 || true
  crashmail TOSS SETTINGS "$d/b/crashmail.prefs" >/dev/null
}

# Once only: another import, a door start on b, the same message written into b's base again.
[ "$(on_wall "$first")" = 1 ] || fail "the first message is not on b's wall once"
import_b | grep -q "^0 messages" || fail "a second import took something"
cp "$d/a/caller.sh" "$d/b/caller.sh"
INTERBBS_MESSAGE="A caller on b" socat EXEC:"$d/b/caller.sh" EXEC:"$d/b/door.sh",fdin=3,fdout=3 >/dev/null 2>&1 ||
  fail "the caller on b could not save"
[ "$(on_wall "$first")" = 1 ] || fail "the door's start put the first message on the wall again"
: >"$d/b/msg/parlo_wall.jlr"  # the door's place in the base forgotten: every message is looked at again
import_b | grep -q "^0 messages" || fail "a message seen before came again after its place was lost"

# A cleared message stays gone.
screen=$(ranode wall "$d/b/door" list | awk -v m="$first" '/^Screen / { s = $2 + 0 } index($0, m) { print s; exit }')
ranode wall "$d/b/door" clear "$screen" >/dev/null
: >"$d/b/msg/parlo_wall.jlr"
import_b >/dev/null
[ "$(on_wall "$first")" = 0 ] || fail "the cleared message came back"
ranode wall "$d/b/door" archive | grep -q "From the echo area: 21:1/101 " ||
  fail "the archive does not name the imported message's origin"

# A hub that is down: the message waits in a's outbound and goes once the hub is back.
second="Second message, sent while the hub was down"
save_on_a "$second"
a_sends
grep -qs . "$d/a/out"/*.?lo "$d/a/out"/*.?ut || fail "a's packet did not wait in a's outbound while the hub was down"
[ "$(on_wall "$second")" = 0 ] || fail "the message reached b with the hub down"
hub_up
a_sends
hub_and_b
# This time a caller's door start on b takes it, and writes b's bulletins.
INTERBBS_MESSAGE="Another caller on b" socat EXEC:"$d/b/caller.sh" EXEC:"$d/b/door.sh",fdin=3,fdout=3 >/dev/null 2>&1 ||
  fail "the caller on b could not save"
[ "$(on_wall "$second")" = 1 ] || fail "the message sent while the hub was down is not on b's wall once"
grep -qF "$second" "$d/b/node/WALL.ASC" || fail "b's bulletin does not show the message the door's start took"

# Two systems saving at the same moment, and a packet cut short in b's inbound beside them:
# both messages reach both walls, once each, and the bad packet spoils nothing.
save_on() {
  INTERBBS_MESSAGE=$2 socat EXEC:"$d/$1/caller.sh" EXEC:"$d/$1/door.sh",fdin=3,fdout=3 >/dev/null 2>&1
}
from_a="Saved on a at the same moment"
from_b="Saved on b at the same moment"
save_on a "$from_a" & save_a=$!
save_on b "$from_b" & save_b=$!
wait "$save_a" || fail "the caller on a could not save"
wait "$save_b" || fail "the caller on b could not save"
a_sends
crashmail SCAN SETTINGS "$d/b/crashmail.prefs" >/dev/null
"$binkd" -p -P 21:1/100 "$d/b/binkd.conf" >>"$d/b/binkd.out" 2>&1 || true
crashmail TOSS SETTINGS "$d/hub/crashmail.prefs" >/dev/null
"$binkd" -p -P 21:1/100 "$d/a/binkd.conf" >>"$d/a/binkd.out" 2>&1 || true
"$binkd" -p -P 21:1/100 "$d/b/binkd.conf" >>"$d/b/binkd.out" 2>&1 || true
head -c 40 "$d/a/packets"/*.pkt 2>/dev/null >"$d/b/in/0badbad0.pkt" || printf 'cut short' >"$d/b/in/0badbad0.pkt"
crashmail TOSS SETTINGS "$d/a/crashmail.prefs" >/dev/null
crashmail TOSS SETTINGS "$d/b/crashmail.prefs" >/dev/null || true
ranode wall "$d/a/door" import >/dev/null
import_b >/dev/null
for wall in a b; do
  for m in "$from_a" "$from_b"; do
    [ "$(ranode wall "$d/$wall/door" list | grep -cF "$m" || true)" = 1 ] || fail "\"$m\" is not on $wall's wall once"
  done
done

# A refused system.
echo "21:1/101" >"$d/b/door/FTNTWIT.CTL"
third="Third message, from a system that b refuses"
save_on_a "$third"
a_sends
hub_and_b
import_b 2>"$work/refused.err" >/dev/null
[ "$(on_wall "$third")" = 0 ] || fail "the refused system's message is on the wall"
grep -q "refused" "$work/refused.err" || fail "the refusal was not reported"
hub_down

# The door writing into the base while the tosser tosses into it: both take the base's lock, and
# every message of both is whole afterwards, for the tosser and for the wall.
mkdir -p "$work/packets"
for i in $(seq 1 30); do
  mkdir "$work/packets/$i"
  echo "Echomail $i of another kind" >"$work/packets/text"
  crashwrite DIR "$work/packets/$i" FROMNAME "Other $i" FROMADDR 21:1/100 TOADDR 21:1/102 AREA PARLO_WALL \
    TEXT "$work/packets/text" ORIGIN "Elsewhere" SUBJECT "Note $i" NOMSGID >/dev/null
  mv "$work/packets/$i"/*.pkt "$d/b/in/$(printf '%08x' "$((0x10000 + i))").pkt"
done
crashmail TOSS NOSECURITY SETTINGS "$d/b/crashmail.prefs" >"$work/toss.out" 2>&1 &
toss=$!
for _ in $(seq 1 20); do ranode wall "$d/b/door" export 1 >/dev/null || fail "an export while the tosser ran failed"; done
wait "$toss"
grep -q "Imported messages: *30" "$work/toss.out" || { cat "$work/toss.out"; fail "the tosser did not toss its 30 messages"; }
crashmail SCAN SETTINGS "$d/b/crashmail.prefs" >"$work/scan.out" 2>&1
# (This crashmail fails to read some of its own tossed messages, those at offsets with a byte of
# 0x80 or more; the door's are all read.)
grep -q "20 messages exported" "$work/scan.out" || { cat "$work/scan.out"; fail "the tosser did not find the 20 exports"; }
import_b 2>"$work/import.err" >/dev/null
[ ! -s "$work/import.err" ] || { cat "$work/import.err"; fail "the wall found damage in the base"; }
# A base that cannot be written fails no save: the message is on the wall, the log names the base.
sed -i "s|^Base .*|Base $work/gone/parlo_wall|" "$d/a/door/Q-Rolv.ftn"
save_on_a "Saved while the base was gone"
[ "$(ranode wall "$d/a/door" list | grep -cF "Saved while the base was gone" || true)" = 1 ] ||
  fail "a save with the base gone did not reach the wall"
grep -q "not in the echo area PARLO_WALL ($work/gone/parlo_wall" "$d/a/door/KIVO.LOG" ||
  fail "the log does not name the base that could not be written"
echo "PASS"
