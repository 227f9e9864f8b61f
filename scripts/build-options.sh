# Sourced by the build scripts: build_options FOLDER fills the array `options` with the
# configure options every build folder shares, once a folder configured for another path has
# lost that configuration (reset_for_path). Ninja for a new folder (a folder configured
# with another generator keeps it); ccache with its folder outside the checkout (it only
# helps when the machine is reused); mold, which links several times faster.
build_options() {
  local folder=$1
  reset_for_path "$folder"
  options=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$folder/Makefile" ]; then options+=(-G Ninja); fi
  if command -v ccache >/dev/null 2>&1 && [ -z "${CCACHE_DISABLE:-}" ]; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
    # Units that take a precompiled header (VELMORA_PCH) are cached only with this sloppiness,
    # kept in the folder's launcher so that a build by hand has it too; no file of ours uses
    # __DATE__ or __TIME__.
    local launcher="env;CCACHE_SLOPPINESS=pch_defines,time_macros;ccache"
    options+=("-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher")
  fi
  if command -v mold >/dev/null 2>&1; then
    options+=("-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold" "-DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold")
  fi
  # Unity builds (VELMORA_UNITY=ON in CI) compile each target's files a few at a time.
  options+=("-DVELMORA_UNITY=${VELMORA_UNITY:-OFF}")
}

# reset_for_path FOLDER: a folder configured for another path (the build folder of a copied or
# moved checkout, whose cache CMake refuses) loses its configuration, which is then made again
# for this one; what it built is built again.
reset_for_path() {
  local folder=$1 cached
  [ -f "$folder/CMakeCache.txt" ] || return 0
  cached=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$folder/CMakeCache.txt")
  if [ -z "$cached" ] || ! [ "$cached" -ef "$folder" ]; then rm -rf "$folder/CMakeCache.txt" "$folder/CMakeFiles"; fi
}

# reset_for_compiler FOLDER COMPILER: a folder configured by another compiler is started
# afresh (CMake cannot change the compiler of a configured folder).
reset_for_compiler() {
  local folder=$1 compiler=$2 cached
  [ -f "$folder/CMakeCache.txt" ] || return 0
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$folder/CMakeCache.txt")
  if [ -n "$cached" ] && [ "$(basename "$cached")" != "$(basename "$compiler")" ]; then rm -rf "$folder"; fi
}

# release_options FOLDER: the one configuration of the optimised folder (build/release) that
# the run command, the benchmarks and the test command's optimised steps all share, so that
# none of them rebuilds what another has just built: unity, Release, the program, the local
# servers the scenarios need and the benchmarks.
release_options() {
  VELMORA_UNITY=ON build_options "$1"
  options+=(-DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_LOCAL_SERVERS=ON -DVELMORA_BENCH=ON)
}
