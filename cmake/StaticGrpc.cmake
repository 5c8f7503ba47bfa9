# Points the imported targets of gRPC, protobuf, Abseil, RE2 and c-ares at their static
# archives. The targets keep their dependency links, so CMake still orders the archives.
get_property(_imported DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY IMPORTED_TARGETS)
foreach(_t IN LISTS _imported)
  if(NOT _t MATCHES "^(gRPC::(grpc\\+\\+|grpc|gpr|upb|address_sorting)|protobuf::libprotobuf|absl::|re2::|c-ares::)")
    continue()
  endif()
  get_target_property(_type ${_t} TYPE)
  if(NOT _type STREQUAL "SHARED_LIBRARY" AND NOT _type STREQUAL "UNKNOWN_LIBRARY")
    continue()
  endif()
  foreach(_prop IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
                IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_NOCONFIG)
    get_target_property(_loc ${_t} ${_prop})
    if(_loc AND _loc MATCHES "^(.*)\\.so(\\.[0-9.]+)?$")
      set(_archive "${CMAKE_MATCH_1}.a")
      if(EXISTS "${_archive}")
        set_target_properties(${_t} PROPERTIES ${_prop} "${_archive}" IMPORTED_SONAME "")
        set_property(TARGET ${_t} PROPERTY IMPORTED_NO_SONAME TRUE)
      endif()
    endif()
  endforeach()
endforeach()
# The archives of gRPC need these system libraries, which the shared objects brought along.
if(TARGET gRPC::grpc)
  set_property(TARGET gRPC::grpc APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
endif()
