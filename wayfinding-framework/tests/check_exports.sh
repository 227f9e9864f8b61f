#!/usr/bin/env bash
# The framework's shared library exports the facade and its delegate protocols only, needs the
# shared platform library and no web engine, and the program loads it.
# A grep -q that finds its line stops reading: under pipefail a writer piping into it could
# then fail on the broken pipe, so each text is given to grep whole.
set -euo pipefail
lib="$1"
program="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

exported=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
[ -n "$exported" ] || fail "nothing exported"
grep -q '^wayvell::Wayvell::checkVersion(int)$' <<<"$exported" || fail "checkVersion not exported"
grep -q '^typeinfo for wayvell::WayvellDelegate$' <<<"$exported" || fail "delegate protocol not exported"
others=$(echo "$exported" | grep -Ev '^(((typeinfo( name)?|vtable|(non-)?virtual thunk to) for )?wayvell::Wayvell(Delegate|MapDelegate)?(::|$)|(non-)?virtual thunk to wayvell::Wayvell::)' || true)
[ -z "$others" ] || fail "exported beyond the facade: $(head -5 <<<"$others")"

needed=$(readelf -d "$lib" | grep NEEDED || true)
grep -q 'libplatform.so' <<<"$needed" || fail "does not link the shared platform library"
if grep -qiE 'webkit|gtk|javascriptcore' <<<"$needed"; then fail "links a web engine"; fi
grep -q 'NEEDED.*libWayvellFramework.so' <<<"$(readelf -d "$program")" || fail "the program does not link the framework"
echo "ok: $(echo "$exported" | wc -l) symbols, all of the facade"
