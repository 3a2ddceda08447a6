# `cpack -G DEB` in a build folder makes digestbox_<version>_<arch>.deb from what the install
# rules put in place, built with the options of that folder (DIGESTBOX_STATIC, …).
set(CPACK_PACKAGE_NAME digestbox)
# VERSION+unreleased from a tree with unreleased changes, which no release's package is taken for.
set(CPACK_PACKAGE_VERSION "${DIGESTBOX_SHOWN_VERSION}")
set(CPACK_PACKAGE_VENDOR "The digestbox authors")
set(CPACK_PACKAGE_CONTACT "${DIGESTBOX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message digests under nine names, in one executable")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DIGESTBOX_MAINTAINER}")
if(DIGESTBOX_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DIGESTBOX_HOMEPAGE}")
endif()
# The summary comes first, from CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "digestbox computes MD5, SHA-1, SHA-256, SHA-384, SHA-512 and
SHA3-224/256/384/512 digests of files, of its own wildcard patterns, or of
standard input with the white space around it trimmed. The name it is started
under chooses the algorithm.

The nine names (md5sum, sha256sum, sha3sum512, ...) are installed as links in
/usr/libexec/digestbox, so they never shadow the system's own digest tools:
put that folder first in PATH to use them, or run digestbox sha256sum FILE.

digestbox-check checks the files of a list that digestbox, the system's
digest tools or openssl dgst made against the digests it gives, SHA-3
included, on every processor.")
if(NOT DIGESTBOX_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Debian's own files, added to the staging folder only when a Debian package is made.
configure_file(cmake/package/PreBuild.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/CPackPreBuild.cmake @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/CPackPreBuild.cmake)
include(CPack)
