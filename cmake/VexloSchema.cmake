# Compiles every schema file of the tree into one OBJECT library, `vexlo_schema`.
#
# It has to be an OBJECT library: a static archive lets the linker drop the objects of files
# that no code references, and their descriptors would then be missing from the registry.
# gRPC code is generated only for files that declare a service.
set(VEXLO_SCHEMA_DIRS api base shared-frontend tolvane intake brazzik corumbel formats)
set(VEXLO_GEN_DIR "${CMAKE_BINARY_DIR}/gen")
file(MAKE_DIRECTORY "${VEXLO_GEN_DIR}")

set(_protos)
foreach(dir IN LISTS VEXLO_SCHEMA_DIRS)
  file(GLOB_RECURSE _found CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}"
       "${CMAKE_SOURCE_DIR}/${dir}/*.proto")
  list(APPEND _protos ${_found})
endforeach()
list(SORT _protos)

# The published files our schema imports, compiled with it.
set(_third_party_protos
  google/api/annotations.proto google/api/http.proto google/api/field_behavior.proto
  google/api/resource.proto google/rpc/status.proto google/rpc/error_details.proto
  protoc-gen-openapiv2/options/annotations.proto protoc-gen-openapiv2/options/openapiv2.proto)

set(VEXLO_PROTOC_INCLUDES -I "${CMAKE_SOURCE_DIR}" -I "${VEXLO_THIRD_PARTY_PROTO_DIR}")

# Imports the schema keeps although no type of theirs is used, as "<file>:<import>": protoc's
# warning about each is dropped from the build's output (cmake/RunProtoc.cmake).
set(VEXLO_KEPT_IMPORTS
  shared-frontend/webapi/scan.proto:api/metadata.proto
  shared-frontend/webapi/threat_reports.proto:api/ugc.proto)

# vexlo_compile_proto(<root> <relative path> <out var>)
function(vexlo_compile_proto root rel out)
  string(REGEX REPLACE "\\.proto$" "" base "${rel}")
  set(outputs "${VEXLO_GEN_DIR}/${base}.pb.cc" "${VEXLO_GEN_DIR}/${base}.pb.h")
  set(args --cpp_out "${VEXLO_GEN_DIR}")
  file(STRINGS "${root}/${rel}" service_lines REGEX "^[ \t]*service[ \t]+[A-Za-z_]")
  if(service_lines)
    list(APPEND outputs "${VEXLO_GEN_DIR}/${base}.grpc.pb.cc" "${VEXLO_GEN_DIR}/${base}.grpc.pb.h")
    list(APPEND args --grpc_out "${VEXLO_GEN_DIR}"
         "--plugin=protoc-gen-grpc=$<TARGET_FILE:gRPC::grpc_cpp_plugin>")
  endif()
  set(kept)
  foreach(entry IN LISTS VEXLO_KEPT_IMPORTS)
    if(entry MATCHES "^${rel}:(.*)$")
      list(APPEND kept "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # The input is named by its registered path, resolved through the include path, so that a
  # build tree inside the source tree cannot make protoc see a file under two names.
  set(protoc protobuf::protoc)
  if(kept)
    string(JOIN "|" kept ${kept})
    set(protoc "${CMAKE_COMMAND}" "-DPROTOC=$<TARGET_FILE:protobuf::protoc>" "-DKEPT_IMPORTS=${kept}"
        -P "${CMAKE_SOURCE_DIR}/cmake/RunProtoc.cmake" --)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${protoc} ${VEXLO_PROTOC_INCLUDES} ${args} "${rel}"
    WORKING_DIRECTORY "${VEXLO_GEN_DIR}"
    DEPENDS "${root}/${rel}" protobuf::protoc
    COMMENT "protoc ${rel}"
    VERBATIM)
  set(${out} ${outputs} PARENT_SCOPE)
endfunction()

set(_generated)
foreach(rel IN LISTS _protos)
  vexlo_compile_proto("${CMAKE_SOURCE_DIR}" "${rel}" outs)
  list(APPEND _generated ${outs})
endforeach()
foreach(rel IN LISTS _third_party_protos)
  vexlo_compile_proto("${VEXLO_THIRD_PARTY_PROTO_DIR}" "${rel}" outs)
  list(APPEND _generated ${outs})
endforeach()

# The generated sources are compiled in batches of VEXLO_SCHEMA_BATCH, each batch one source
# file that includes them in turn: a generated file spends about half of its compile time
# parsing the protobuf and gRPC headers, which a batch parses once. Each generated file defines
# two file-local tables under the same names, `schemas` and `file_default_instances`; a batch
# gives each file's pair names of its own. A batch file is rewritten only when its list
# changes.
set(VEXLO_SCHEMA_BATCH 10)
set(_schema_sources)
foreach(file IN LISTS _generated)
  if(file MATCHES "\\.cc$")
    list(APPEND _schema_sources "${file}")
  endif()
endforeach()
set(_schema_batches)
list(LENGTH _schema_sources _count)
set(_index 0)
set(_batch 0)
while(_index LESS _count)
  set(_content "// Generated: compiles these schema sources as one.\n")
  set(_in 0)
  while(_in LESS VEXLO_SCHEMA_BATCH AND _index LESS _count)
    list(GET _schema_sources ${_index} file)
    file(RELATIVE_PATH rel "${VEXLO_GEN_DIR}" "${file}")
    string(APPEND _content
           "#define schemas vexlo_schemas_${_in}\n"
           "#define file_default_instances vexlo_file_default_instances_${_in}\n"
           "#include \"${rel}\"\n"
           "#undef schemas\n#undef file_default_instances\n")
    math(EXPR _in "${_in} + 1")
    math(EXPR _index "${_index} + 1")
  endwhile()
  set(_out "${VEXLO_GEN_DIR}/schema_batch_${_batch}.cc")
  file(CONFIGURE OUTPUT "${_out}" CONTENT "${_content}" @ONLY)
  list(APPEND _schema_batches "${_out}")
  math(EXPR _batch "${_batch} + 1")
endwhile()

# The sanitizer build checks our own code, not generated code, which it need not compile a
# second time: given another build tree of the same source (scripts/test --sanitize passes the
# normal build/), it links that tree's schema objects, compiled there without sanitizers, and
# generates only the headers for its own code. The objects stay an OBJECT library, linked
# whole. The other tree's schema has to be built first.
set(VEXLO_SCHEMA_OBJECTS_FROM "" CACHE PATH
    "a build tree of this source whose schema objects are linked instead of compiling them")
# The generated sources and headers alone, compiled by nothing: what the sanitizer build's own
# code needs of the schema when it links another tree's objects, and what scripts/check's
# clang-tidy reads.
add_custom_target(vexlo_schema_headers DEPENDS ${_generated})
if(VEXLO_SCHEMA_OBJECTS_FROM)
  set(_objects)
  foreach(file IN LISTS _schema_batches)
    file(RELATIVE_PATH rel "${CMAKE_BINARY_DIR}" "${file}")
    list(APPEND _objects "${VEXLO_SCHEMA_OBJECTS_FROM}/CMakeFiles/vexlo_schema.dir/${rel}.o")
  endforeach()
  add_library(vexlo_schema OBJECT IMPORTED GLOBAL)
  set_target_properties(vexlo_schema PROPERTIES IMPORTED_OBJECTS "${_objects}")
  add_dependencies(vexlo_schema vexlo_schema_headers)
  set(_scope INTERFACE)
else()
  add_library(vexlo_schema OBJECT ${_schema_batches})
  # The generated files are compiled through the batches that include them; listed here, they
  # are made before any batch compiles.
  target_sources(vexlo_schema PRIVATE ${_generated})
  set_source_files_properties(${_generated} PROPERTIES HEADER_FILE_ONLY ON)
  # Generated code trips warnings we do not own; deprecated accessors warn by design.
  # No debug information for generated code: it would dominate the build time.
  target_compile_options(vexlo_schema PRIVATE -w -g0)
  # Nor sanitizers, where a sanitizer build compiles it itself: the flags come after the build
  # type's.
  target_compile_options(vexlo_schema PRIVATE "$<$<CONFIG:Sanitize>:-fno-sanitize=all;-O0>")
  set(_scope PUBLIC)
endif()
# A system include directory: warnings in the generated headers are not ours either (a use of
# a deprecated accessor still warns where our code makes it).
target_include_directories(vexlo_schema SYSTEM ${_scope} "${VEXLO_GEN_DIR}")
target_link_libraries(vexlo_schema ${_scope} protobuf::libprotobuf gRPC::grpc++)
set(VEXLO_SCHEMA_FILES ${_protos} CACHE INTERNAL "schema files of the tree")
