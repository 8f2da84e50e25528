# Every dependency is a Debian package (scripts/install-deps) exposed as an
# imported target, so that its headers are SYSTEM headers and our warnings
# never fire on them. The Windows build finds the same libraries, cross-built
# from Debian's sources, in KORVANTA_WINDOWS_DEPS (scripts/windows-deps): the
# toolchain file cmake/toolchain-i686-w64-mingw32.cmake looks there only.

# libcurl's headers, and the file name under which the program loads it
# (KORVANTA_LIBCURL_NAME), as korvanta::curl_headers; CURL must be found.
function(korvanta_curl_headers file_name)
  add_library(korvanta::curl_headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::curl_headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CURL_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "KORVANTA_LIBCURL_NAME=\"${file_name}\"")
endfunction()

if(WIN32)
  include(KorvantaDependenciesWindows)
  return()
endif()

find_package(Threads REQUIRED)
find_package(wxWidgets 3.2 REQUIRED COMPONENTS html adv core net base)
if(NOT TARGET korvanta::wx)
  add_library(korvanta::wx INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::wx PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${wxWidgets_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "${wxWidgets_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${wxWidgets_LIBRARIES}")
endif()

# The layers below the window (common, orchestrator, api, qmod-shared-lib,
# device, session) see wxWidgets' base alone: its include folders and
# wx_baseu, and are compiled with wxUSE_GUI=0 (korvanta_library does that for
# every layer that links korvanta::wxbase), so a window, dialog or message box
# written there fails to build. The definition is private to each such layer:
# the window's code that includes their headers is compiled as GUI code.
if(NOT TARGET korvanta::wxbase)
  execute_process(COMMAND "${wxWidgets_CONFIG_EXECUTABLE}" --cxxflags base
    OUTPUT_VARIABLE wxbase_cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${wxWidgets_CONFIG_EXECUTABLE}" --libs base
    OUTPUT_VARIABLE wxbase_libs OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(wxbase_cxxflags UNIX_COMMAND "${wxbase_cxxflags}")
  separate_arguments(wxbase_libs UNIX_COMMAND "${wxbase_libs}")
  set(wxbase_includes "")
  set(wxbase_definitions "")
  foreach(flag ${wxbase_cxxflags})
    if(flag MATCHES "^-I(.+)")
      list(APPEND wxbase_includes "${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-D(.+)" AND NOT flag STREQUAL "-DwxUSE_GUI=0")
      list(APPEND wxbase_definitions "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(wxbase_link "")
  foreach(flag ${wxbase_libs})
    if(flag MATCHES "^-l(.+)")
      list(APPEND wxbase_link "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  add_library(korvanta::wxbase INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::wxbase PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${wxbase_includes}"
    INTERFACE_COMPILE_DEFINITIONS "${wxbase_definitions}"
    INTERFACE_LINK_LIBRARIES "${wxbase_link};Threads::Threads")
endif()

find_package(cpprestsdk REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost REQUIRED)
if(NOT TARGET korvanta::cpprest)
  add_library(korvanta::cpprest INTERFACE IMPORTED GLOBAL)
  # Debian's cpprest does not carry its OpenSSL link itself.
  set_target_properties(korvanta::cpprest PROPERTIES
    INTERFACE_LINK_LIBRARIES "cpprestsdk::cpprest;OpenSSL::SSL;OpenSSL::Crypto;Boost::headers")
endif()

find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(MBEDTLS_LIBRARY mbedtls REQUIRED)
if(NOT TARGET korvanta::mbedcrypto)
  add_library(korvanta::mbedcrypto UNKNOWN IMPORTED GLOBAL)
  set_target_properties(korvanta::mbedcrypto PROPERTIES
    IMPORTED_LOCATION "${MBEDCRYPTO_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE_DIR}")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(P11KIT REQUIRED IMPORTED_TARGET p11-kit-1)
if(NOT TARGET korvanta::pkcs11)
  # Headers only: the standard's, and p11-kit's own for the modules registered
  # with it, whose library is loaded when they are asked for. Nothing links
  # p11-kit itself.
  add_library(korvanta::pkcs11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::pkcs11 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${P11KIT_INCLUDE_DIRS}")
endif()

# cpprestsdk's TLS runs on OpenSSL; the client sets how OpenSSL ends.
find_package(OpenSSL REQUIRED)

# Proxy discovery as the desktop has it (environment, desktop settings, PAC).
pkg_check_modules(LIBPROXY REQUIRED IMPORTED_TARGET libproxy-1.0)
if(NOT TARGET korvanta::libproxy)
  add_library(korvanta::libproxy INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::libproxy PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::LIBPROXY)
endif()

# The HTTP transport under cpprestsdk's client: bounded headers and bodies, a
# total deadline, direct loopback, proxy authentication beyond Basic. Debian's
# libcurl4-openssl-dev: the transport hands libcurl OpenSSL's TLS context.
# The program loads it by its file name when something first needs it
# (orchestrator/api/CurlLibrary.h), so only its headers are used here.
find_package(CURL 7.85 REQUIRED)
korvanta_curl_headers("libcurl.so.4")
