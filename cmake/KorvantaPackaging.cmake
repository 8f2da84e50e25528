# The Debian package, made by CPack's DEB generator from the normal build:
#   scripts/package   (or: cpack --config build/CPackConfig.cmake)
# gives build/korvanta-signer_<version>_<arch>.deb and, beside it, the debug
# symbols as korvanta-signer-dbgsym_<version>_<arch>.ddeb.

# Installing (and so packaging) builds nothing by itself: scripts/package
# builds what the package holds first, and the package test packages a build
# that is already complete, while the rest of the suite may be running.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanta-signer)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Korvanta Document Services")
set(CPACK_PACKAGE_CONTACT "Korvanta Document Services <packages@korvanta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "signer for the Korvanta document-signing service")
set(CPACK_PACKAGE_DESCRIPTION
  "Korvanta Signer signs documents for the Korvanta document-signing service\n\
with a Vossel USB security module. A page of the service starts it through\n\
a korvanta-signer: link; it then waits until the document is ready, asks for\n\
the module's PIN, signs on the module through the maker's PKCS#11 library\n\
and uploads the signature.\n\
\n\
The maker's PKCS#11 library is not part of this package: its own package\n\
puts it into the module folder, <libdir>/korvanta-signer/qmod.so.")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

# Version 1.4.1 without a Debian revision: a native package, named
# korvanta-signer_1.4.1_amd64.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KORVANTA_DEFAULT_SERVER_URL}")
# Library dependencies as dpkg-shlibdeps computes them from the binary, and
# libcurl at the version whose options the transport sets
# (CURLOPT_PROTOCOLS_STR came with 7.85): the functions it calls are older,
# so the symbols alone would allow an older libcurl.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")
# Debian's libproxy reads only the environment by itself: the desktop's proxy
# settings (GNOME, KDE) and PAC files come with its plugins.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "libproxy1-plugin-gsettings | libproxy1-plugin-kconfig, libproxy1-plugin-webkit")
# The binary goes in stripped; its debug information goes into a -dbgsym
# package of its own, as Debian's own packages do. (The generator strips
# while it takes the debug information out; CPACK_STRIP_FILES would strip
# first and leave nothing for the -dbgsym package.)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# Directories and files as Debian expects them, whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
