# Links the system libraries that Debian also ships as static archives from those archives,
# the C++ runtime statically, and executables without PIE: every shared library costs the
# dynamic loader symbol lookups and relocations at each start, and a position-dependent
# executable needs far fewer relocations. Measured on `vexlo version` in instructions
# (callgrind): yaml-cpp -0.68 M, OpenSSL -1.35 M, zlib -0.38 M, uuid -0.60 M, RE2 -0.39 M,
# libstdc++ and libgcc -1.27 M, no PIE -0.60 M; together -4.6 M of 32.2 M.
#
# Included after the find_package() calls, it points their imported targets at the archives
# found beside the shared objects. Debian ships no archive of fmt and toml++: the top-level
# CMakeLists.txt compiles them in from their headers. libcurl stays shared: loading it is the
# HTTP client's business.
# vexlo_use_archive(<imported target> <archive>): links <archive> wherever the target's shared
# object would have been linked.
function(vexlo_use_archive target archive)
  if(NOT archive OR NOT TARGET ${target})
    return()
  endif()
  foreach(prop IMPORTED_LOCATION IMPORTED_LOCATION_NONE IMPORTED_LOCATION_RELEASE
               IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_NOCONFIG)
    get_target_property(loc ${target} ${prop})
    if(loc)
      set_target_properties(${target} PROPERTIES ${prop} "${archive}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES IMPORTED_SONAME "" IMPORTED_NO_SONAME TRUE)
endfunction()

find_library(VEXLO_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a)
find_library(VEXLO_SSL_ARCHIVE NAMES libssl.a)
find_library(VEXLO_CRYPTO_ARCHIVE NAMES libcrypto.a)
find_library(VEXLO_ZLIB_ARCHIVE NAMES libz.a)
find_library(VEXLO_UUID_ARCHIVE NAMES libuuid.a)
find_library(VEXLO_RE2_ARCHIVE NAMES libre2.a)

vexlo_use_archive(yaml-cpp "${VEXLO_YAML_CPP_ARCHIVE}")
vexlo_use_archive(OpenSSL::SSL "${VEXLO_SSL_ARCHIVE}")
vexlo_use_archive(OpenSSL::Crypto "${VEXLO_CRYPTO_ARCHIVE}")
vexlo_use_archive(ZLIB::ZLIB "${VEXLO_ZLIB_ARCHIVE}")
if(VEXLO_CRYPTO_ARCHIVE AND TARGET OpenSSL::Crypto)
  # The archive needs what the shared object brought along.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
               Threads::Threads ${CMAKE_DL_LIBS})
endif()

if(VEXLO_UUID_ARCHIVE AND TARGET PkgConfig::UUID)
  set_target_properties(PkgConfig::UUID PROPERTIES INTERFACE_LINK_LIBRARIES "${VEXLO_UUID_ARCHIVE}")
endif()

# gRPC finds RE2 through pkg-config, which gives "-lre2".
if(VEXLO_RE2_ARCHIVE AND TARGET re2::re2)
  set_target_properties(re2::re2 PROPERTIES
                        INTERFACE_LINK_LIBRARIES "${VEXLO_RE2_ARCHIVE};Threads::Threads")
endif()

# The C++ runtime only where C++ is linked: a C module (the tests' preloaded thread shim) has
# none, and its driver warns that the flag goes unused.
add_link_options($<$<LINK_LANGUAGE:CXX>:-static-libstdc++> -static-libgcc)
# Objects are compiled as position-independent code by the compiler's default; only the
# executables are linked at a fixed address.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
