# The Debian package, made by CPack's DEB generator from the normal build:
#   scripts/package   (or: cpack --config build/CPackConfig.cmake)
# gives build/korvanta-signer_<version>_<arch>.deb and, beside it, the debug
# symbols as korvanta-signer-dbgsym_<version>_<arch>.ddeb.
# The RPM for Fedora and openSUSE, made by CPack's RPM generator from the
# same build and the same installed files:
#   scripts/package --rpm   (or: cpack -G RPM --config build/CPackConfig.cmake)
# gives build/korvanta-signer-<version>-1.<arch>.rpm.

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
# the two libraries the program loads by name when it first needs them, which
# the binary therefore does not list: libcurl at the version whose options
# the transport sets (CURLOPT_PROTOCOLS_STR came with 7.85), and p11-kit.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85), libp11-kit0")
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

# The RPM. Its dependencies are named as Fedora names its packages, not
# found from the binary's sonames: a soname of Debian's build need not be
# Fedora's (and openSUSE provides Fedora's names for most of these). libcurl
# is opened at run time, as for the .deb.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/KorvantaCPackOptions.cmake")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Korvanta-Signer")
set(CPACK_RPM_PACKAGE_GROUP "Applications/Productivity")
set(CPACK_RPM_PACKAGE_SUMMARY "Signer for the Korvanta document-signing service")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_URL "${KORVANTA_DEFAULT_SERVER_URL}")
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_PACKAGE_REQUIRES
  "wxGTK >= 3.2, gtk3, cpprest >= 2.10, libcurl >= 7.85, openssl-libs >= 3, mbedtls >= 2.28, mbedtls < 3, libproxy >= 0.4.18, libicu >= 72, p11-kit, hicolor-icon-theme")
# Folders that the system's own packages own (filesystem, hicolor-icon-theme,
# desktop-file-utils, man-db); the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/applications /usr/share/metainfo /usr/share/icons /usr/share/icons/hicolor
  /usr/share/man /usr/share/man/man1 /usr/share/locale /usr/share/locale/de /usr/share/locale/de/LC_MESSAGES
  /usr/share/lintian /usr/share/lintian/overrides)
foreach(size 16x16 32x32 48x48 64x64 96x96 128x128 256x256 scalable)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()
# The licence marked as one, the catalog as German; lintian's overrides
# belong to the .deb alone.
set(CPACK_RPM_USER_FILELIST
  "%license ${CMAKE_INSTALL_FULL_DOCDIR}/copyright"
  "%lang(de) ${CMAKE_INSTALL_FULL_LOCALEDIR}/de/LC_MESSAGES/korvanta-signer.mo"
  "%exclude ${CMAKE_INSTALL_FULL_DATADIR}/lintian/overrides/korvanta-signer")
# The same commit gives the same bytes here too: the build time and every
# file's time are the commit's (SOURCE_DATE_EPOCH), and the build host is not
# recorded.
set(CPACK_RPM_SPEC_MORE_DEFINE
  "%define use_source_date_epoch_as_buildtime 1\n%define clamp_mtime_to_source_date_epoch 1\n%define _buildhost reproducible\n%define packager ${CPACK_PACKAGE_CONTACT}")
set(CPACK_RPM_CHANGELOG_FILE "${PROJECT_SOURCE_DIR}/packaging/rpm-changelog")

include(CPack)
