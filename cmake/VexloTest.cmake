# vexlo_add_test(NAME name SRCS files... LIBS targets...)
# One GoogleTest executable registered with CTest as one test.
function(vexlo_add_test)
  cmake_parse_arguments(T "" "NAME" "SRCS;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SRCS})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # In the sanitizer build the tests' own code is instrumented but not optimised: it compiles in
  # two thirds of the time, and the code under test keeps the build type's -O1.
  target_compile_options(${T_NAME} PRIVATE "$<$<CONFIG:Sanitize>:-O0>")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
endfunction()
