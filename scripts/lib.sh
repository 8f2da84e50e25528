# Sourced by scripts/test, scripts/fuzz and scripts/package: how every build
# folder of the tree is configured. Needs $root set to the source tree.

# ccache when the machine has it: the four build folders share its cache.
launcher=()
if command -v ccache >/dev/null; then
  # Paths relative to the tree, so that another checkout of it hits the cache too.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}"
  # ... and without the build folder in the hash of a compilation with debug
  # information: the instrumented builds map no folders away, and would
  # otherwise miss the cache in every fresh clone.
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# The fuzz build's options (build-fuzz/): libFuzzer needs clang.
fuzz_options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKORVANTA_FUZZ=ON)

configure() { # folder, cmake options...
  local build=$1 generator=()
  shift
  # Ninja keeps both cores busy across folders where make's recursion waits
  # for one directory at a time. A folder keeps the generator it was made with.
  if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
  fi
  cmake -S "$root" -B "$build" ${generator[@]+"${generator[@]}"} -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
}
