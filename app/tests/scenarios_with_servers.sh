#!/usr/bin/env bash
# Every scenario file plays green against the local servers, as scripts/run.sh plays it: the
# servers write the bundle and the CA the program trusts; the identity, FIDO and Naver
# scenarios end with the servers' successful answers, the popup and sign-in scenario with
# both answers for the main page, the arrival scenarios with one push
# notice or with the reception, the FIDO token and the arrival notice's date journalled as
# data and as a date, the third detector's with its queries and reception or, with
# its server down, with the stored list and a greeting, the guidance end with the scan
# stopped, the positioning library's with a greeting, its content's question and the map
# screen's picture, the map-screen scenario with its picture; both pictures with the position
# marker on them, framed on what the map shows. The FIDO scenario stopped while its page's work
# runs on other threads writes nothing after the program's last word.
set -euo pipefail
program="$1"
servers="$2"
resources="$3"
scenarios="$4"
work=$(mktemp -d)
serverpid=
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$serverpid" ]; then kill -TERM "$serverpid" 2>/dev/null || true; wait "$serverpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The site's data and pictures take seconds in a sanitizer build, and over a minute on a
# machine loaded many times over: each await-* event may wait ten minutes here.
export VELMORA_SCENARIO_AWAIT_SECONDS=600
mkdir -p "$work/bundle"
"$servers" --bundle "$resources" --out "$work/bundle" >"$work/servers.out" 2>"$work/servers.err" &
serverpid=$!
for _ in $(seq 1200); do
  grep -qx ready "$work/servers.out" 2>/dev/null && break
  kill -0 "$serverpid" 2>/dev/null || break
  sleep 0.1
done
grep -qx ready "$work/servers.out" || { echo "servers did not start"; cat "$work/servers.err"; exit 1; }
# A request body over the servers' cap is refused before it is buffered; a small one is taken.
portal=$(sed -n 's/.*portal and arrival \(http:\/\/127\.0\.0\.1:[0-9]*\),.*/\1/p' "$work/servers.err")
[ -n "$portal" ] || { echo "no portal address"; cat "$work/servers.err"; exit 1; }
post() { head -c "$1" /dev/zero | curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -H 'Content-Type: application/octet-stream' \
  --data-binary @- "$portal/mobile/login/user/api/arrival/push/v1"; }
[ "$(post 2097152)" = 413 ] || { echo "a 2 MiB request body was not refused"; exit 1; }
[ "$(post 16)" = 200 ] || { echo "a small request body was refused"; exit 1; }
mkdir -p "$work/app" && ln -s "$scenarios" "$work/app/scenarios"
for file in "$scenarios"/*.txt; do
  name=$(basename "$file" .txt)
  status=0
  # Pictures are written into the work folder; feeds named in a scenario are read from
  # app/scenarios/ there, as from the checkout's root when scripts/run.sh plays them.
  (cd "$work" && VELMORA_HOME="$work/home-$name" VELMORA_BUNDLE="$work/bundle" VELMORA_CA_BUNDLE="$work/bundle/local-ca.pem" \
    "$program" --scenario "$file" >"$work/$name.out" 2>"$work/$name.err") || status=$?
  [ "$status" -eq 0 ] || { echo "$name: status $status"; tail -n 20 "$work/$name.err"; echo "its journal's end:"
    tail -n 20 "$work/$name.out"; exit 1; }
  # Standard output is the journal alone.
  if grep -vE '^(eval|eval@[A-Za-z]+|load|open|alert|present|dismiss|default|http|user-agent|speak|share|calendar|brightness|exit|notification-presentation|notification-response|notify|banner|framework|detector|wayfinding|map-snapshot) ' "$work/$name.out"; then
    echo "$name: standard output holds more than the journal"; exit 1
  fi
done
grep -q '^eval certificationCallback({.*"ci" : "CI-LOCAL-VALUE"' "$work/identity-verification.out" ||
  { echo "identity verification did not finish"; cat "$work/identity-verification.out"; exit 1; }
[ "$(grep -cE '^eval cb\(.*"success":("true"|true)' "$work/fido-signin.out")" -eq 4 ] ||
  { echo "FIDO sign-in did not succeed"; grep '^eval cb' "$work/fido-signin.out"; exit 1; }
# Stored data and dates are journalled by what they are, never as the null of a removal.
grep -qE '^default AsmToken \{"\$data":"[0-9]+ bytes"\}$' "$work/fido-signin.out" &&
  grep -qE '^default arrivalNoticeNextTime\.P1 \{"\$date":[0-9.]+\}$' "$work/arrival-notice.out" ||
  { echo "a stored token or date is not journalled as one"; grep -h '^default ' "$work/fido-signin.out" "$work/arrival-notice.out"; exit 1; }
grep -q '^eval cb(.*"id":"nv-1"' "$work/sns-naver.out" || { echo "Naver sign-in did not succeed"; cat "$work/sns-naver.out"; exit 1; }
grep -q '^eval app\.onPaid({' "$work/popup-signin.out" && grep -q '^eval app\.onCert({' "$work/popup-signin.out" ||
  { echo "the popup or the sign-in view did not answer the main page"; cat "$work/popup-signin.out"; exit 1; }
[ "$(grep -cE '^http POST http://127\.0\.0\.1:[0-9]*/mobile/login/user/api/arrival/push/v1( |$)' "$work/arrival-notice.out")" -eq 1 ] &&
  grep -q '^alert 벨모라달보 | P1님 도착을 알렸습니다\. | 확인' "$work/arrival-notice.out" ||
  { echo "arrival notice did not send one push notice"; cat "$work/arrival-notice.out"; exit 1; }
grep -q '^http POST http://127\.0\.0\.1:[0-9]*/mobile-ui/user/api/arrival/v2/' "$work/arrival-reception.out" &&
  grep -q '^banner 내과 도착확인 | 접수되었습니다\.' "$work/arrival-reception.out" ||
  { echo "arrival reception did not receive"; cat "$work/arrival-reception.out"; exit 1; }
detector="$work/arrival-detector.out"
grep -q '^detector Data stored$' "$detector" &&
  grep -q '^alert .*| 내원해 주셔서 감사합니다\. |' "$detector" &&
  [ "$(grep -cE '^http GET http://127\.0\.0\.1:[0-9]*/mobile-ui/user/api/arrival/v3/' "$detector")" -eq 2 ] &&
  [ "$(grep -cE '^http POST http://127\.0\.0\.1:[0-9]*/mobile-ui/user/api/arrival/v2/' "$detector")" -eq 1 ] &&
  grep -q '^banner .* 도착확인 | 접수되었습니다\.' "$detector" ||
  { echo "the third detector did not query and receive"; cat "$detector"; exit 1; }
offline="$work/arrival-detector-offline.out"
grep -q '^detector Data error with connection, try to use stored previous data$' "$offline" &&
  grep -q '^detector === >>> startService <<< ====$' "$offline" &&
  grep -q '^alert .*| 내원해 주셔서 감사합니다\. |' "$offline" ||
  { echo "the third detector did not run on its stored list"; cat "$offline"; exit 1; }
navi="$work/arrival-navi-finish.out"
grep -qE '^wayfinding scan on countdown [0-5]$' "$navi" && grep -q '^wayfinding scan off countdown 6$' "$navi" ||
  { echo "the guidance end did not stop the scan"; cat "$navi"; exit 1; }
positioning="$work/arrival-positioning.out"
grep -q '^alert .*| 내원해 주셔서 감사합니다\. |' "$positioning" &&
  [ "$(grep -cE '^http GET http://127\.0\.0\.1:[0-9]*/mobile-ui/user/api/arrival/v3/' "$positioning")" -ge 1 ] &&
  grep -q '^alert .*| 내과 접수를 진행하시겠습니까?' "$positioning" &&
  grep -qx 'map-snapshot arrival-positioning.png 360x480' "$positioning" && [ -s "$work/arrival-positioning.png" ] ||
  { echo "the positioning library did not greet and ask"; cat "$positioning"; exit 1; }
grep -qx 'map-snapshot map-screen.png 360x480' "$work/map-screen.out" && [ -s "$work/map-screen.png" ] ||
  { echo "the map screen's picture was not written"; cat "$work/map-screen.out"; tail -n 20 "$work/map-screen.err"; exit 1; }
# Both pictures show the position marker and are framed on what the map shows.
for picture in map-screen arrival-positioning; do
  perl "$(dirname "$0")/map_picture_marker.pl" --framed "$work/$picture.png" >/dev/null ||
    { echo "$picture.png shows no position marker or is not framed on the map"
      perl "$(dirname "$0")/map_picture_marker.pl" --framed "$work/$picture.png" 0; exit 1; }
done
# A scenario stopped while the work its page started runs on other threads (the FIDO client
# registering on the global queue): the shutdown ends that work, or waits for it, before the
# program's last word. Nothing follows that word, in the log or in the home: a file changed
# after it is newer than the log's last line. The scenario's last line waits for what never
# comes: only the stop ends it, however soon the registration ends.
source "$(dirname "$0")/await_line.sh"
cat >"$work/stopped.txt" <<'EOF'
launch
page-finish
biometry touch
navigate jscall://sendZORFidoWithCallBackFn?callBackFn=cb&target=register&type=finger&fidoId=user01
await-fido
await-map
EOF
status=0
VELMORA_HOME="$work/home-stopped" VELMORA_BUNDLE="$work/bundle" VELMORA_CA_BUNDLE="$work/bundle/local-ca.pem" \
  "$program" --scenario "$work/stopped.txt" >"$work/stopped.out" 2>"$work/stopped.err" &
pid=$!
await_line "$work/stopped.err" 'FidoClient: Regi dispatch_async background$' ||
  { echo "the FIDO work did not start"; tail -n 20 "$work/stopped.err"; exit 1; }
kill -TERM "$pid"
wait "$pid" || status=$?
pid=
[ "$status" -eq 143 ] || { echo "stopped in flight: status $status"; tail -n 20 "$work/stopped.err"; exit 1; }
[ "$(tail -n 1 "$work/stopped.err")" = "velmora_dalvo_inhouse: stopped" ] ||
  { echo "stopped in flight: lines after the last word"; sed -n '/stopping$/,$p' "$work/stopped.err"; exit 1; }
changed=$(find "$work/home-stopped" -newer "$work/stopped.err")
[ -z "$changed" ] || { echo "stopped in flight: the home changed after the last word:"; echo "$changed"; exit 1; }
# The servers end cleanly on SIGTERM (under a sanitizer, a report at shutdown is a failure).
kill -TERM "$serverpid"
status=0
wait "$serverpid" || status=$?
serverpid=
[ "$status" -eq 0 ] || { echo "the servers ended with status $status"; tail -n 40 "$work/servers.err"; exit 1; }
echo ok
