# Sourced by the build scripts: the CMake arguments that choose the compilers, in `toolchain`.
#
# clang-16 compiles this tree in about 60% of GCC 12's CPU time (most of a file's time is
# parsing the gRPC, protobuf and generated headers, where clang is faster), so it is the
# compiler when installed (scripts/setup installs it) and neither CC nor CXX names another.
# The choice is passed on every run, so that a build tree follows a change of CC and CXX.
# A compiler cache, when one is installed, makes a rebuild of unchanged files cheap (it is not
# needed: CI builds without one).
toolchain=()
cc=${CC:-}
cxx=${CXX:-}
if [ -z "$cc$cxx" ] && command -v clang++-16 >/dev/null; then
  cc=clang-16
  cxx=clang++-16
fi
[ -n "$cc" ] && toolchain+=("-DCMAKE_C_COMPILER=$cc")
[ -n "$cxx" ] && toolchain+=("-DCMAKE_CXX_COMPILER=$cxx")
if command -v ccache >/dev/null; then
  toolchain+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
