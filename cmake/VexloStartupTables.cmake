# Start-up tables written at build time as constant data, so that the program builds nothing
# from the schema descriptors when it starts.
#
#   vexlo_enum_tables(<target> FUNCTION <ns::Name> FILES <registered schema file>...)
#
# adds to <target> a generated source defining `vexlo::api::PackageEnumTables ns::Name()`:
# the tables of every enum of at most six values in the given files (api/enum_tables.h). The
# generator, vexlo_enum_tables_gen (api/), reads them from the registered schema.
set(VEXLO_STARTUP_TABLES_DIR "${VEXLO_GEN_DIR}/startup_tables")
file(MAKE_DIRECTORY "${VEXLO_STARTUP_TABLES_DIR}")

function(vexlo_enum_tables target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "FUNCTION" "FILES")
  if(NOT ARG_FUNCTION OR NOT ARG_FILES)
    message(FATAL_ERROR "vexlo_enum_tables(${target}): FUNCTION and FILES are required")
  endif()
  set(out "${VEXLO_STARTUP_TABLES_DIR}/${target}_enum_tables.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND vexlo_enum_tables_gen "${out}" "${ARG_FUNCTION}" ${ARG_FILES}
    DEPENDS vexlo_enum_tables_gen
    COMMENT "start-up enum tables of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # Generated code: its warnings are not ours to fix (cmake/VexloWarnings.cmake).
  set_source_files_properties("${out}" PROPERTIES COMPILE_OPTIONS -Wno-error)
endfunction()
