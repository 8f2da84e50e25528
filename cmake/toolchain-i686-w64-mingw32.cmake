# Cross-compiling for 32-bit Windows with Debian's MinGW-w64, posix threads
# (std::thread, std::mutex and the rest of <thread> need them). The libraries
# that scripts/windows-deps builds are found in KORVANTA_WINDOWS_DEPS (a
# -D option or the environment variable); the machine's own libraries never are.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_SYSTEM_VERSION 6.1)

set(KORVANTA_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANTA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANTA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVANTA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KORVANTA_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KORVANTA_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT KORVANTA_WINDOWS_DEPS AND DEFINED ENV{KORVANTA_WINDOWS_DEPS})
  set(KORVANTA_WINDOWS_DEPS "$ENV{KORVANTA_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVANTA_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANTA_MINGW_TRIPLET})
if(KORVANTA_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${KORVANTA_WINDOWS_DEPS}")
endif()
# Programs (the compilers' helpers, wx-config) come from this machine;
# libraries, headers and CMake packages only from the roots above.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files alone.
if(KORVANTA_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${KORVANTA_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
