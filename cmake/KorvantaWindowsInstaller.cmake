# The Windows installer, made by NSIS from packaging/windows/installer.nsi:
#   cmake --build build-windows --target korvanta_installer
# gives build-windows/korvanta-signer-<version>-setup.exe. It holds the
# program, libcurl's DLL beside it, the About box's files and the
# translations; never a qmod.dll.
find_program(MAKENSIS makensis)
if(NOT MAKENSIS OR NOT TARGET korvanta-signer)
  return()
endif()

# libcurl's DLL lies beside the program, where Windows looks first.
find_file(KORVANTA_CURL_DLL libcurl-4.dll PATH_SUFFIXES bin REQUIRED)
add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/bin/libcurl-4.dll"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KORVANTA_CURL_DLL}" "${CMAKE_BINARY_DIR}/bin/libcurl-4.dll"
  DEPENDS "${KORVANTA_CURL_DLL}" VERBATIM)
add_custom_target(korvanta_curl_dll ALL DEPENDS "${CMAKE_BINARY_DIR}/bin/libcurl-4.dll")
add_dependencies(korvanta-signer korvanta_curl_dll)

# The uninstaller removes each catalog it installed, then the folders if empty.
file(GLOB korvanta_catalogs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/po/*.po")
set(locale_lines "")
foreach(po ${korvanta_catalogs})
  get_filename_component(lang "${po}" NAME_WE)
  string(APPEND locale_lines
    "  Delete \"$INSTDIR\\locale\\${lang}\\LC_MESSAGES\\korvanta-signer.mo\"\n"
    "  RMDir \"$INSTDIR\\locale\\${lang}\\LC_MESSAGES\"\n"
    "  RMDir \"$INSTDIR\\locale\\${lang}\"\n")
endforeach()
string(APPEND locale_lines "  RMDir \"$INSTDIR\\locale\"\n")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/installer-locale.nsh" CONTENT "${locale_lines}")

# The program goes in without its debug information, which stays in the
# build's copy.
set(stripped "${CMAKE_BINARY_DIR}/installer/korvanta-signer.exe")
add_custom_command(OUTPUT "${stripped}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/installer"
  COMMAND "${CMAKE_STRIP}" --strip-debug -o "${stripped}" "$<TARGET_FILE:korvanta-signer>"
  DEPENDS korvanta-signer VERBATIM)

set(KORVANTA_INSTALLER "${CMAKE_BINARY_DIR}/korvanta-signer-${PROJECT_VERSION}-setup.exe")
add_custom_command(OUTPUT "${KORVANTA_INSTALLER}"
  COMMAND "${MAKENSIS}" -V2 -NOCD "-DVERSION=${PROJECT_VERSION}" "-DBINDIR=${CMAKE_BINARY_DIR}/bin"
          "-DPROGRAM=${stripped}"
          "-DOUTFILE=${KORVANTA_INSTALLER}" "-DLOCALE_LIST=${CMAKE_BINARY_DIR}/installer-locale.nsh"
          "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi"
  DEPENDS "${stripped}" korvanta_curl_dll korvanta_resources korvanta_translations
          "${PROJECT_SOURCE_DIR}/packaging/windows/installer.nsi" "${CMAKE_BINARY_DIR}/installer-locale.nsh"
  COMMENT "Making the installer ${KORVANTA_INSTALLER}" VERBATIM)
add_custom_target(korvanta_installer DEPENDS "${KORVANTA_INSTALLER}")
