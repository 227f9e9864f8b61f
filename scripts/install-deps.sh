#!/usr/bin/env bash
# Installs the Debian packages the build needs, skipping those already present.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libssl-dev libsqlcipher-dev libminizip-dev zlib1g-dev
      nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
      # Cookies are refused for public suffixes ("com", "co.kr"): the list and its library.
      libpsl-dev publicsuffix
      # Character boundaries (grapheme clusters) of texts.
      libicu-dev
      # Prescription images: PNG and JPEG readers, the QR detector; QR images for the tests.
      libpng-dev libjpeg-dev libzbar-dev libqrencode-dev
      # The map view's drawing of what it shows.
      libcairo2-dev
      # Tests only: outside readers of the data-mining archives (plain and AES-encrypted zip).
      unzip p7zip-full
      clang libclang-rt-14-dev
      # Build speed: Ninja, the mold linker, a compiler cache.
      ninja-build mold ccache
      # The real web engine and a virtual display for it (about a minute to install).
      libwebkit2gtk-4.1-dev xvfb xauth
      # Hangul for the real engine's pages (without it Korean shows as empty boxes).
      fonts-noto-cjk
      # Tests only: a test that catches a hang prints every thread's stack with it; the
      # program's tests hold its main thread (gdb) and read the order of its system calls (strace).
      gdb strace)
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
