# Runs protoc for a file whose schema keeps imports that no type uses, and passes protoc's
# output on without its warning about those imports; any other output still shows.
#
#   cmake -DPROTOC=<protoc> -DKEPT_IMPORTS=<file|...> -P RunProtoc.cmake -- <protoc args>...
set(args)
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND args "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
string(REPLACE "|" ";" kept "${KEPT_IMPORTS}")
execute_process(COMMAND "${PROTOC}" ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
foreach(import IN LISTS kept)
  string(REPLACE "." "\\." pattern "${import}")
  string(REGEX REPLACE "[^\n]*warning: Import ${pattern} is unused\\.\n?" "" text "${text}")
endforeach()
if(NOT text STREQUAL "")
  string(REGEX REPLACE "\n$" "" text "${text}")
  message(NOTICE "${text}")
endif()
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "protoc failed: ${rc}")
endif()
