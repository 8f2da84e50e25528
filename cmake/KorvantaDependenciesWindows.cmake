# The libraries of the 32-bit Windows build, from the prefix that
# scripts/windows-deps builds (KORVANTA_WINDOWS_DEPS), as imported targets of
# the same names as the Linux build's.
if(NOT KORVANTA_WINDOWS_DEPS)
  message(FATAL_ERROR "The Windows build needs -DKORVANTA_WINDOWS_DEPS=<prefix of scripts/windows-deps>")
endif()
if(NOT EXISTS "${KORVANTA_WINDOWS_DEPS}/share/korvanta-windows-deps/stamp")
  message(FATAL_ERROR "${KORVANTA_WINDOWS_DEPS} holds no complete build of scripts/windows-deps")
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# wxMSW, static: wx-config gives the libraries, and those of Windows they need.
set(wxWidgets_CONFIG_EXECUTABLE "${KORVANTA_WINDOWS_DEPS}/bin/wx-config" CACHE FILEPATH "")
find_package(wxWidgets 3.2 REQUIRED COMPONENTS html adv core net base)
if(NOT TARGET korvanta::wx)
  add_library(korvanta::wx INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::wx PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${wxWidgets_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "${wxWidgets_DEFINITIONS}"
    INTERFACE_LINK_LIBRARIES "${wxWidgets_LIBRARIES}")
endif()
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
  # Static libraries: wx-config names wxWidgets' own by their paths, the
  # others with -L and -l; all of them, in its order.
  set(wxbase_link "")
  foreach(flag ${wxbase_libs})
    if(flag MATCHES "^-l(.+)")
      list(APPEND wxbase_link "${CMAKE_MATCH_1}")
    elseif(flag MATCHES "^-L(.+)")
      list(APPEND wxbase_link "-L${CMAKE_MATCH_1}")
    elseif(flag MATCHES "\\.a$")
      list(APPEND wxbase_link "${flag}")
    endif()
  endforeach()
  add_library(korvanta::wxbase INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::wxbase PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${wxbase_includes}"
    INTERFACE_COMPILE_DEFINITIONS "${wxbase_definitions}"
    INTERFACE_LINK_LIBRARIES "${wxbase_link};Threads::Threads")
endif()

# cpprestsdk on WinHTTP, static; Boost's header-only parts (the UUID
# generator draws from Windows' CNG, in bcrypt).
find_package(cpprestsdk REQUIRED)
find_package(Boost REQUIRED)
if(NOT TARGET korvanta::cpprest)
  add_library(korvanta::cpprest INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::cpprest PROPERTIES
    INTERFACE_LINK_LIBRARIES "cpprestsdk::cpprest;Boost::headers;bcrypt")
endif()

find_path(MBEDTLS_INCLUDE_DIR mbedtls/version.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
find_library(MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(MBEDTLS_LIBRARY mbedtls REQUIRED)
if(NOT TARGET korvanta::mbedcrypto)
  add_library(korvanta::mbedcrypto UNKNOWN IMPORTED GLOBAL)
  set_target_properties(korvanta::mbedcrypto PROPERTIES
    IMPORTED_LOCATION "${MBEDCRYPTO_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE_DIR}"
    # mbedTLS' threading runs on pthreads, as Debian builds it.
    INTERFACE_LINK_LIBRARIES "Threads::Threads")
endif()

# p11-kit's Cryptoki header alone.
find_path(P11KIT_PKCS11_INCLUDE_DIR p11-kit/pkcs11.h PATH_SUFFIXES p11-kit-1 REQUIRED)
if(NOT TARGET korvanta::pkcs11)
  add_library(korvanta::pkcs11 INTERFACE IMPORTED GLOBAL)
  set_target_properties(korvanta::pkcs11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${P11KIT_PKCS11_INCLUDE_DIR}")
endif()

# libcurl with Schannel, a DLL beside the executable, loaded when something
# first needs it.
find_package(CURL 7.85 REQUIRED)
korvanta_curl_headers("libcurl-4.dll")

# ICU, static with its data.
find_package(ICU REQUIRED COMPONENTS uc data)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS U_STATIC_IMPLEMENTATION)
set_property(TARGET ICU::uc APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data)

find_package(PkgConfig REQUIRED)
