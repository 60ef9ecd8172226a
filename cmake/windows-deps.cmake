# Libraries of the Windows build: static archives from scripts/windows-deps.sh (libzip, libssh,
# curl) and Debian's mingw packages (zlib, libgcrypt), under the same target names that the Linux
# build gets from find_package and pkg-config, so module folders need no second spelling.
if(NOT KESTRAVA_WINDOWS_DEPS OR NOT EXISTS ${KESTRAVA_WINDOWS_DEPS}/.complete)
  message(FATAL_ERROR "KESTRAVA_WINDOWS_DEPS must name the prefix that scripts/windows-deps.sh printed")
endif()
set(WINDOWS_DEPS_LIB ${KESTRAVA_WINDOWS_DEPS}/lib)
set(MINGW_LIB /usr/${KESTRAVA_MINGW_TRIPLET}/lib)

function(kestrava_static_import target archive)
  cmake_parse_arguments(I "" "" "LINK;DEFINES" ${ARGN})
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${archive}
    INTERFACE_INCLUDE_DIRECTORIES ${KESTRAVA_WINDOWS_DEPS}/include
    INTERFACE_LINK_LIBRARIES "${I_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${I_DEFINES}")
endfunction()

kestrava_static_import(kestrava_win_gpg_error ${MINGW_LIB}/libgpg-error.a LINK ws2_32)
kestrava_static_import(kestrava_win_gcrypt ${MINGW_LIB}/libgcrypt.a LINK kestrava_win_gpg_error)
kestrava_static_import(kestrava_win_zlib ${MINGW_LIB}/libz.a)
# The same zlib for the platform layer's gzip streams, under the name find_package(ZLIB) gives.
kestrava_static_import(ZLIB::ZLIB ${MINGW_LIB}/libz.a)
kestrava_static_import(PkgConfig::LIBZIP ${WINDOWS_DEPS_LIB}/libzip.a
  LINK kestrava_win_zlib bcrypt DEFINES ZIP_STATIC)
kestrava_static_import(PkgConfig::LIBSSH ${WINDOWS_DEPS_LIB}/libssh.a
  LINK kestrava_win_gcrypt ws2_32 iphlpapi DEFINES LIBSSH_STATIC)
kestrava_static_import(CURL::libcurl ${WINDOWS_DEPS_LIB}/libcurl.a
  LINK ws2_32 crypt32 secur32 bcrypt advapi32 normaliz wldap32 DEFINES CURL_STATICLIB)

# Header-only libraries come from the build machine's Debian packages. Their folders are linked
# into the build tree one by one so that no other host header is on the Windows include path.
set(HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${HOST_HEADERS})
foreach(dir nlohmann tl)
  file(CREATE_LINK /usr/include/${dir} ${HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${HOST_HEADERS})
add_library(tl::expected INTERFACE IMPORTED GLOBAL)
set_target_properties(tl::expected PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${HOST_HEADERS})

find_package(Threads REQUIRED)

# One static executable: no MinGW runtime DLLs beside it. wmain is the entry of our programs.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# mbed TLS serves the engine stand-in's HTTPS panel in the Windows test world.
kestrava_static_import(kestrava_win_mbedcrypto ${WINDOWS_DEPS_LIB}/libmbedcrypto.a LINK bcrypt advapi32)
kestrava_static_import(kestrava_win_mbedx509 ${WINDOWS_DEPS_LIB}/libmbedx509.a LINK kestrava_win_mbedcrypto)
kestrava_static_import(kestrava_win_mbedtls ${WINDOWS_DEPS_LIB}/libmbedtls.a LINK kestrava_win_mbedx509 ws2_32)
