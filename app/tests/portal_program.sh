#!/usr/bin/env bash
# On a display (ctest runs this on one of its own): the program on the real engine serves the
# demo portal, the portal presses its buttons, and the journal shows the native answers, each
# after the page's question. A portal page's own exit after its calls ends the program at once,
# through its end step: the view's lines of those calls are in the log, before the last word.
set -euo pipefail
program="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

status=0
VELMORA_HOME="$home/a" NO_AT_BRIDGE=1 "$program" --engine real --demo --exit-after 300 \
  >"$home/a.out" 2>"$home/a.err" || status=$?
fail() { echo "$1"; echo "--- journal"; cat "$home/a.out"; echo "--- log (tail)"; tail -n 30 "$home/a.err"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "demo portal at http://127.0.0.1:" "$home/a.err" || fail "no demo portal"
grep -qE '^load GET http://127\.0\.0\.1:[0-9]+/mobile/login$' "$home/a.out" || fail "login page not loaded"
# The application loads one page; the login page's form opens the main page, which says so.
[ "$(grep -c '^load ' "$home/a.out")" -eq 1 ] || fail "the application loaded more than the login page"
grep -qx 'page main hospital 31100217' "$home/a.out" || fail "the main page opened by the login form is not named"
grep -qE '^page login user-agent .* Version/4\.0\.4 Mobile/7B334b Safari/531\.21\.10 uuid:[0-9A-F-]+  kestrinhc:' \
  "$home/a.out" || fail "the page does not see the application's user agent"
grep -qx 'page answer inHospital {"success":"비콘이 설정되지 않았습니다.","result":"IOException"}' "$home/a.out" ||
  fail "no answer to the hospital question on the page"
grep -qx "open tel: (a number)" "$home/a.out" || fail "no telephone hand-off"
grep -qx "page done" "$home/a.out" || fail "the demo did not finish"
# The journal keeps the order things happened in: each question of the page before native
# code answers it, and the answer the page received before its next question.
line_of() { grep -n -m1 -E "$1" "$home/a.out" | cut -d: -f1; }
for pair in 'sendIsInHospitalWithCallBackFn|eval answers\.inHospital\(|page answer inHospital ' \
            'sendCurrentAreaWithCallBackFn|eval answers\.currentArea\(|page answer currentArea ' \
            'tel:0212345678|open tel: [(]a number[)]$|page done$'; do
  IFS='|' read -r asked effect after <<<"$pair"
  a=$(line_of "^page ask ([a-z]+://)?$asked") e=$(line_of "^$effect") n=$(line_of "^$after")
  [ -n "$a" ] && [ -n "$e" ] && [ -n "$n" ] && [ "$a" -lt "$e" ] && [ "$e" -lt "$n" ] ||
    fail "the journal does not show $asked asked ($a), then answered ($e), then $after ($n)"
done
grep -qE '^cookie portalSession 127\.0\.0\.1 ' "$home/a.out" || fail "the portal's cookie is not in the shared storage"
# Its value is a session: it leaves only redacted.
! grep -qE 'demo-[0-9]{4,}' "$home/a.out" || fail "a cookie value in the journal"

# A login page of its own (a copy of the bundle) that calls two operations, one that is none and
# the telephone, then exits: status 0, soon, and the log holds the view's line of every call.
cp -r "$(dirname "$program")/Resources" "$home/bundle"
cat >"$home/bundle/portal/login.html" <<'EOF'
<!DOCTYPE html>
<html lang="ko"><head><meta charset="utf-8"><title>exit</title></head><body>
<script>
  var calls = ['jscall://sendIsInHospitalWithCallBackFn?callBackFn=answers.inHospital',
               'jscall://sendCurrentAreaWithCallBackFn?callBackFn=answers.currentArea',
               'jscall://noSuchOperation', 'tel:0212345678', 'jscall://exitVelmora'];
  var next = 0;
  (function call() { if (next < calls.length) { location.href = calls[next++]; setTimeout(call, 200); } })();
</script>
</body></html>
EOF
status=0
# The sanitizer build's leak check counts the toolkit's suppressed leaks after the last word.
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0" \
VELMORA_HOME="$home/b" VELMORA_BUNDLE="$home/bundle" NO_AT_BRIDGE=1 "$program" --engine real --exit-after 120 \
  >"$home/b.out" 2>"$home/b.err" || status=$?
fail_exit() { echo "$1"; echo "--- journal"; cat "$home/b.out"; echo "--- log (tail)"; tail -n 30 "$home/b.err"; exit 1; }
[ "$status" -eq 0 ] || fail_exit "the page's exit: status $status"
for call in "jscall sendIsInHospitalWithCallBackFn" "jscall sendCurrentAreaWithCallBackFn" "jscall noSuchOperation" \
            "open tel" "jscall exitVelmora"; do
  grep -q "parseToNativeFunctions(_:) | $call\$" "$home/b.err" || fail_exit "the page's exit: the view's line of \"$call\" is lost"
done
[ "$(tail -n 1 "$home/b.err")" = "velmora_dalvo_inhouse: stopped" ] || fail_exit "the page's exit: the last word is not last"
echo ok
