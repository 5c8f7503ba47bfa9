# Line tables instead of full debug information, except where the build type has none or its
# own (the sanitizer build).
set(VEXLO_LINE_TABLES "$<$<NOT:$<CONFIG:Release,MinSizeRel,Sanitize>>:-g1>")

# vexlo_add_test(NAME name [TSAN] SRCS files... LIBS targets...)
# One GoogleTest executable registered with CTest as one test. TSAN marks a test that
# `scripts/test --tsan` runs under ThreadSanitizer too (label `tsan`): the unit tests of our own
# threaded code, which run no gRPC (gRPC is not built with ThreadSanitizer).
function(vexlo_add_test)
  cmake_parse_arguments(T "TSAN" "NAME" "SRCS;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SRCS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The tests' own code is compiled without optimisation and with line tables only (enough for
  # a failure's file and line and a backtrace): GoogleTest's templates make full debug
  # information and -O2 cost half of a test file's compile time and most of its object size.
  # The code under test keeps the build type's flags; in the sanitizer build (line tables
  # already) the tests' code is still instrumented.
  vexlo_test_flags(${T_NAME})
  vexlo_precompiled_test(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
  if(T_TSAN)
    set_tests_properties(${T_NAME} PROPERTIES LABELS tsan)
  endif()
endfunction()

# vexlo_test_flags(target): the flags of the tests' own code (above).
function(vexlo_test_flags target)
  target_compile_options(${target} PRIVATE -O0 "${VEXLO_LINE_TABLES}")
endfunction()

# vexlo_test_support(targets...): libraries and programs that only the tests use (the fake
# platform, the harness, test servers) get line tables instead of full debug information;
# they keep the build type's optimisation, because the benchmarks time vexlo against the fake
# platform. The sanitizer builds, which no benchmark runs, compile them without optimisation,
# as the tests' own code: instrumented code at -O1 takes twice as long to compile (the fake
# platform's services.cpp 38 s instead of 21), and the tests spend their time in vexlo.
function(vexlo_test_support)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE "${VEXLO_LINE_TABLES}" "$<$<CONFIG:Sanitize>:-O0>")
  endforeach()
endfunction()
