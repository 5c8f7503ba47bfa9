# Sourced by the build scripts: the CMake arguments that choose the compilers, in `toolchain`,
# for the build tree that the caller names in `dir`.
#
# clang-16 compiles this tree in about 60% of GCC 12's CPU time (most of a file's time is
# parsing the gRPC, protobuf and generated headers, where clang is faster), so it is the
# compiler when installed (scripts/setup installs it) and neither CC nor CXX names another.
# A build tree keeps the compilers it was configured with while neither CC nor CXX is set: a
# change of compiler makes CMake start the tree's configuration afresh and rebuild everything,
# so `CC=gcc CXX=g++ scripts/build` followed by a plain `scripts/test` goes on with GCC. Set
# CC and CXX (or remove the tree) to change it.
# A compiler cache, when one is installed, makes a rebuild of unchanged files cheap (it is not
# needed: CI builds without one).
toolchain=()
cc=${CC:-}
cxx=${CXX:-}
# Both compilers are in the cache of a tree whose configuration got that far.
kept() { grep -q "^CMAKE_$1_COMPILER:[A-Z]*=." "$dir/CMakeCache.txt" 2>/dev/null; }
if [ -z "$cc$cxx" ] && ! { kept C && kept CXX; } && command -v clang++-16 >/dev/null; then
  cc=clang-16
  cxx=clang++-16
fi
[ -n "$cc" ] && toolchain+=("-DCMAKE_C_COMPILER=$cc")
[ -n "$cxx" ] && toolchain+=("-DCMAKE_CXX_COMPILER=$cxx")
if command -v ccache >/dev/null; then
  toolchain+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
