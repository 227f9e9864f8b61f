#!/usr/bin/env bash
# The platform library exports only its own interface: what platform/PlatformExport.h marks.
# Inline functions and the standard library's template code stay inside it, so the loader has
# only those names to look up when a program starts.
set -euo pipefail
lib="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

exported=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }')
[ -n "$exported" ] || fail "nothing exported"
grep -q '^platform::MainQueue::shared()$' <<<"$exported" || fail "the main queue is not exported"
grep -q '^typeinfo for platform::ViewController$' <<<"$exported" || fail "a base class's type is not exported"
others=$(echo "$exported" | grep -Ev '^((typeinfo( name)?|vtable|VTT|(non-)?virtual thunk to) for |(non-)?virtual thunk to )?platform::|^__lsan_default_suppressions$' || true)
[ -z "$others" ] || fail "exported beyond the platform's interface: $(head -5 <<<"$others")"
# An unoptimised clang build leaves a few of the standard library's function templates
# instantiated for exported types (std::forward<platform::...>): exported like those types.
weak=$(nm -D --defined-only -C "$lib" | awk '$2 == "W" || $2 == "u"' | grep -Ev '^[^(]* std::[_a-z0-9]+<' | head -5 || true)
[ -z "$weak" ] || fail "inline or template code exported: $weak"
echo "ok: $(echo "$exported" | wc -l) symbols"
