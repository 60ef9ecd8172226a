# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model, so that
# std::thread and std::mutex exist). Used by `make windows` and by scripts/windows-deps.sh.
#
# KESTRAVA_WINDOWS_DEPS: the prefix that scripts/windows-deps.sh filled (libzip, libssh, curl).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KESTRAVA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESTRAVA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESTRAVA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KESTRAVA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KESTRAVA_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KESTRAVA_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects do not see cache variables unless they are forwarded.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KESTRAVA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KESTRAVA_MINGW_TRIPLET})
if(KESTRAVA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KESTRAVA_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything is linked statically: prefer libfoo.a over the import library libfoo.dll.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
