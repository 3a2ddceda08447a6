# The hash library (libgcrypt, with libgpg-error under it), as the imported target
# digestbox_hashlib: static archives when DIGESTBOX_STATIC is on and they exist. pkg-config
# (libgcrypt.pc) tells where it is; a cross build points PKG_CONFIG_LIBDIR and
# PKG_CONFIG_SYSROOT_DIR at the target's files.
set(DIGESTBOX_HASHLIB_HELP
    "install the libgcrypt20-dev and pkg-config packages (apt-get install libgcrypt20-dev pkg-config), or scripts/install-deps.sh as root")
find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(FATAL_ERROR "pkg-config not found, which finds libgcrypt: ${DIGESTBOX_HASHLIB_HELP}")
endif()
pkg_check_modules(DIGESTBOX_GCRYPT QUIET libgcrypt)
if(NOT DIGESTBOX_GCRYPT_FOUND)
  message(FATAL_ERROR "libgcrypt not found (pkg-config finds no libgcrypt.pc): ${DIGESTBOX_HASHLIB_HELP}")
endif()

# Debian keeps gpg-error.h in the multiarch folder, which a cross compiler does not search.
find_path(GCRYPT_INCLUDE_DIR gcrypt.h HINTS ${DIGESTBOX_GCRYPT_INCLUDE_DIRS})
find_path(GPG_ERROR_INCLUDE_DIR gpg-error.h HINTS ${DIGESTBOX_GCRYPT_INCLUDE_DIRS}
          PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE})
set(libdirs ${DIGESTBOX_GCRYPT_STATIC_LIBRARY_DIRS} ${DIGESTBOX_GCRYPT_LIBRARY_DIRS})
if(DIGESTBOX_STATIC)
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt HINTS ${libdirs})
  find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error HINTS ${libdirs})
else()
  find_library(GCRYPT_LIBRARY NAMES gcrypt HINTS ${libdirs})
  find_library(GPG_ERROR_LIBRARY NAMES gpg-error HINTS ${libdirs})
endif()
if(NOT GCRYPT_INCLUDE_DIR OR NOT GPG_ERROR_INCLUDE_DIR OR NOT GCRYPT_LIBRARY OR NOT GPG_ERROR_LIBRARY)
  message(FATAL_ERROR "libgcrypt ${DIGESTBOX_GCRYPT_VERSION} is known to pkg-config, but its header or "
                      "library files are missing: ${DIGESTBOX_HASHLIB_HELP}")
endif()
add_library(digestbox_hashlib INTERFACE)
target_include_directories(digestbox_hashlib INTERFACE ${GCRYPT_INCLUDE_DIR} ${GPG_ERROR_INCLUDE_DIR})
target_link_libraries(digestbox_hashlib INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY})

# libb2, the BLAKE2 authors' library, for BLAKE2b at the digest sizes libgcrypt lacks. Only its
# plain BLAKE2b is linked: a static link leaves out the parallel forms, and with them libgomp.
pkg_check_modules(DIGESTBOX_B2 QUIET libb2)
if(NOT DIGESTBOX_B2_FOUND)
  message(FATAL_ERROR "libb2 not found (pkg-config finds no libb2.pc): install the libb2-dev "
                      "package (apt-get install libb2-dev), or run scripts/install-deps.sh as root")
endif()
find_path(B2_INCLUDE_DIR blake2.h HINTS ${DIGESTBOX_B2_INCLUDE_DIRS})
if(DIGESTBOX_STATIC)
  find_library(B2_LIBRARY NAMES libb2.a b2 HINTS ${DIGESTBOX_B2_LIBRARY_DIRS})
else()
  find_library(B2_LIBRARY NAMES b2 HINTS ${DIGESTBOX_B2_LIBRARY_DIRS})
endif()
if(NOT B2_INCLUDE_DIR OR NOT B2_LIBRARY)
  message(FATAL_ERROR "libb2 is known to pkg-config, but its header or library is missing: "
                      "install the libb2-dev package")
endif()
target_include_directories(digestbox_hashlib INTERFACE ${B2_INCLUDE_DIR})
target_link_libraries(digestbox_hashlib INTERFACE ${B2_LIBRARY})

# libxxhash, the xxHash author's library, for the XXH32, XXH64, XXH3 and XXH128 checksums the
# checker checks.
pkg_check_modules(DIGESTBOX_XXHASH QUIET libxxhash)
if(NOT DIGESTBOX_XXHASH_FOUND)
  message(FATAL_ERROR "libxxhash not found (pkg-config finds no libxxhash.pc): install the "
                      "libxxhash-dev package (apt-get install libxxhash-dev), or run "
                      "scripts/install-deps.sh as root")
endif()
find_path(XXHASH_INCLUDE_DIR xxhash.h HINTS ${DIGESTBOX_XXHASH_INCLUDE_DIRS})
if(DIGESTBOX_STATIC)
  find_library(XXHASH_LIBRARY NAMES libxxhash.a xxhash HINTS ${DIGESTBOX_XXHASH_LIBRARY_DIRS})
else()
  find_library(XXHASH_LIBRARY NAMES xxhash HINTS ${DIGESTBOX_XXHASH_LIBRARY_DIRS})
endif()
if(NOT XXHASH_INCLUDE_DIR OR NOT XXHASH_LIBRARY)
  message(FATAL_ERROR "libxxhash is known to pkg-config, but its header or library is missing: "
                      "install the libxxhash-dev package")
endif()
target_include_directories(digestbox_hashlib INTERFACE ${XXHASH_INCLUDE_DIR})
target_link_libraries(digestbox_hashlib INTERFACE ${XXHASH_LIBRARY})

# The libraries above that a static executable holds a copy of, each named in the package's
# copyright (scripts/check-package.sh reads this list and fails a notice that misses one).
set(DIGESTBOX_LINKED_LIBRARIES libgcrypt libgpg-error libb2 libxxhash)
