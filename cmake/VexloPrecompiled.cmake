# Precompiled headers, when the compiler is clang: one for the command groups, one for the
# test programs.
#
# A command file is mostly parsing: a service client header brings the generated headers of
# its service and of everything that service imports, and gRPC, protobuf and libstdc++ behind
# them (`cli/internal/query/assets.cpp`, 44 lines, is 270,000 lines preprocessed; clang spends
# 90% of its 7.5 s there). Compiled once, with the templates they use instantiated there
# (-fpch-instantiate-templates), those headers cost each file a fraction of that: assets.cpp
# takes 2.3 s. Clang reads a precompiled header lazily, so one header set for every group costs
# a file little more than its own part of it. GCC's precompiled headers are loaded whole and
# did not pay here, so a GCC build compiles without one.
#
# vexlo_precompiled(targets...): the targets' files are compiled with the header set below.
# The targets must share the build type's flags (the header was made with them).
set(VEXLO_PRECOMPILED_HEADERS
  <grpcpp/grpcpp.h> <google/protobuf/message.h> <fmt/format.h>
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <string_view> <vector>
  "${CMAKE_SOURCE_DIR}/base/errors/errors.h"
  "${CMAKE_SOURCE_DIR}/base/file/file.h"
  "${CMAKE_SOURCE_DIR}/base/text/strutils/strutils.h"
  "${CMAKE_SOURCE_DIR}/cli/framework/bind.h"
  "${CMAKE_SOURCE_DIR}/cli/internal/platform.h"
  "${CMAKE_SOURCE_DIR}/cli/internal/output/output.h")
file(GLOB _clients CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/shared-frontend/webapi/*_client.h"
     "${CMAKE_SOURCE_DIR}/tolvane/api/v202112/*_client.h"
     "${CMAKE_SOURCE_DIR}/intake/grpcintake/api/*_client.h"
     "${CMAKE_SOURCE_DIR}/intake/httpintake/client/client.h")
list(SORT _clients)
list(APPEND VEXLO_PRECOMPILED_HEADERS ${_clients})

# _vexlo_header_target(name headers): the target that makes a precompiled header of `headers`
# (a list) for others to reuse; it compiles nothing else.
function(_vexlo_header_target name headers)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/${name}.cpp" CONTENT "")
  add_library(${name} OBJECT "${CMAKE_BINARY_DIR}/${name}.cpp")
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(vexlo_precompiled)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT TARGET vexlo_precompiled_headers)
    # Only the include paths of the libraries behind the headers: linking our own libraries
    # would make the header wait for them, and them for it.
    _vexlo_header_target(vexlo_precompiled_headers "${VEXLO_PRECOMPILED_HEADERS}")
    target_link_libraries(vexlo_precompiled_headers PRIVATE vexlo_schema vexlo_fmt gRPC::grpc++
                                                            PkgConfig::CURL)
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM vexlo_precompiled_headers)
  endforeach()
endfunction()

# The test programs' own header set: GoogleTest, the harness and the fake platform, the
# service clients, and the parts of the standard library most tests use. Made once with the
# tests' flags (vexlo_add_test), it halves a test file's compile time.
set(VEXLO_PRECOMPILED_TEST_HEADERS
  <gtest/gtest.h> <gmock/gmock.h> <grpcpp/grpcpp.h> <google/protobuf/descriptor.h>
  <filesystem> <fstream> <map> <regex> <sstream> <string> <thread> <vector>
  "${CMAKE_SOURCE_DIR}/tests/util.h"
  "${CMAKE_SOURCE_DIR}/tests/e2e/harness.h"
  "${CMAKE_SOURCE_DIR}/tests/fake_platform/fake_platform.h"
  ${_clients})

# vexlo_precompiled_test(target): the test program's files are compiled with the tests' header
# set (vexlo_add_test calls it).
function(vexlo_precompiled_test target)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(NOT TARGET vexlo_precompiled_test_headers)
    _vexlo_header_target(vexlo_precompiled_test_headers "${VEXLO_PRECOMPILED_TEST_HEADERS}")
    target_link_libraries(vexlo_precompiled_test_headers PRIVATE GTest::gtest GTest::gmock)
    # The fake platform's and the clients' headers include generated ones, which a build of a
    # few test programs may not have made yet.
    add_dependencies(vexlo_precompiled_test_headers vexlo_schema_headers)
    vexlo_test_flags(vexlo_precompiled_test_headers)
    _vexlo_test_header_flags(vexlo_precompiled_test_headers)
  endif()
  _vexlo_test_header_flags(${target})
  target_precompile_headers(${target} REUSE_FROM vexlo_precompiled_test_headers)
endfunction()

# What reading the tests' header set needs, which every test program is compiled with, since
# the header is only valid with the flags it was made with: threads, and the generated
# headers' directory (the libraries' own headers are under /usr/include).
function(_vexlo_test_header_flags target)
  target_compile_options(${target} PRIVATE -pthread)
  target_include_directories(${target} SYSTEM PRIVATE "${VEXLO_GEN_DIR}")
endfunction()
