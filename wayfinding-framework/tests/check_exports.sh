#!/usr/bin/env bash
# The framework's shared library exports the facade and its delegate protocols only, needs the
# shared platform library and no web engine, and the program loads it.
set -euo pipefail
lib="$1"
program="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }

exported=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
[ -n "$exported" ] || fail "nothing exported"
echo "$exported" | grep -q '^wayvell::Wayvell::checkVersion(int)$' || fail "checkVersion not exported"
echo "$exported" | grep -q '^typeinfo for wayvell::WayvellDelegate$' || fail "delegate protocol not exported"
others=$(echo "$exported" | grep -Ev '^(((typeinfo( name)?|vtable|(non-)?virtual thunk to) for )?wayvell::Wayvell(Delegate|MapDelegate)?(::|$)|(non-)?virtual thunk to wayvell::Wayvell::)' || true)
[ -z "$others" ] || fail "exported beyond the facade: $(echo "$others" | head -5)"

needed=$(readelf -d "$lib" | grep NEEDED || true)
echo "$needed" | grep -q 'libplatform.so' || fail "does not link the shared platform library"
if echo "$needed" | grep -qiE 'webkit|gtk|javascriptcore'; then fail "links a web engine"; fi
readelf -d "$program" | grep NEEDED | grep -q 'libWayvellFramework.so' || fail "the program does not link the framework"
echo "ok: $(echo "$exported" | wc -l) symbols, all of the facade"
