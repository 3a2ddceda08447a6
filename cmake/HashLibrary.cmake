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

# A library that pkg-config knows by MODULE (MODULE.pc), its header HEADER and its library
# LIBRARY (libLIBRARY.a first for a static build), from the Debian package PACKAGE: linked into
# digestbox_hashlib, or the configure stops naming the package.
function(digestbox_pkg_library module header library package)
  pkg_check_modules(DIGESTBOX_PKG_${library} QUIET ${module})
  if(NOT DIGESTBOX_PKG_${library}_FOUND)
    message(FATAL_ERROR "${module} not found (pkg-config finds no ${module}.pc): install the "
                        "${package} package (apt-get install ${package}), or run "
                        "scripts/install-deps.sh as root")
  endif()
  find_path(DIGESTBOX_${library}_INCLUDE_DIR ${header}
            HINTS ${DIGESTBOX_PKG_${library}_INCLUDE_DIRS})
  set(names ${library})
  if(DIGESTBOX_STATIC)
    set(names lib${library}.a ${library})
  endif()
  find_library(DIGESTBOX_${library}_LIBRARY NAMES ${names}
               HINTS ${DIGESTBOX_PKG_${library}_LIBRARY_DIRS})
  if(NOT DIGESTBOX_${library}_INCLUDE_DIR OR NOT DIGESTBOX_${library}_LIBRARY)
    message(FATAL_ERROR "${module} is known to pkg-config, but its header or library is "
                        "missing: install the ${package} package")
  endif()
  target_include_directories(digestbox_hashlib INTERFACE ${DIGESTBOX_${library}_INCLUDE_DIR})
  target_link_libraries(digestbox_hashlib INTERFACE ${DIGESTBOX_${library}_LIBRARY})
endfunction()

# libb2, the BLAKE2 authors' library, for BLAKE2b at the digest sizes libgcrypt lacks. Only its
# plain BLAKE2b is linked: a static link leaves out the parallel forms, and with them libgomp.
digestbox_pkg_library(libb2 blake2.h b2 libb2-dev)

# libxxhash, the xxHash author's library, for the XXH32, XXH64, XXH3 and XXH128 checksums the
# checker checks.
digestbox_pkg_library(libxxhash xxhash.h xxhash libxxhash-dev)

# BLAKE3: the BLAKE3 team's C library, built here from the sources that Debian ships in
# librust-blake3-dev (the folder blake3-VERSION/c of its crate registry), as the static library
# digestbox_blake3: the kernels for SSE2, SSE4.1, AVX2 and AVX-512 on x86-64 (the assembly for
# Unix, chosen when run), NEON on arm64, the portable one everywhere. The library's files keep
# their own warnings: they are not ours to fix. DIGESTBOX_BLAKE3_SOURCE_DIR names another
# folder of the same files.
set(DIGESTBOX_BLAKE3_SOURCE_DIR "" CACHE PATH
    "The BLAKE3 C library's sources (empty: librust-blake3-dev's, found under /usr/share/cargo/registry)")
set(blake3_dir "${DIGESTBOX_BLAKE3_SOURCE_DIR}")
if(NOT blake3_dir)
  file(GLOB blake3_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
  if(blake3_dirs)
    list(SORT blake3_dirs COMPARE NATURAL ORDER DESCENDING)
    list(GET blake3_dirs 0 blake3_dir)
  endif()
endif()
if(NOT blake3_dir OR NOT EXISTS "${blake3_dir}/blake3.h" OR NOT EXISTS "${blake3_dir}/blake3_dispatch.c")
  if(DIGESTBOX_BLAKE3_SOURCE_DIR)
    set(blake3_where "in DIGESTBOX_BLAKE3_SOURCE_DIR, ${DIGESTBOX_BLAKE3_SOURCE_DIR}")
  else()
    set(blake3_where "in /usr/share/cargo/registry/blake3-*/c")
  endif()
  message(FATAL_ERROR "The BLAKE3 C library's sources not found (no blake3.h and blake3_dispatch.c ${blake3_where}): "
                      "install the librust-blake3-dev package (apt-get install librust-blake3-dev), "
                      "or run scripts/install-deps.sh as root")
endif()
enable_language(C)
set(blake3_sources ${blake3_dir}/blake3.c ${blake3_dir}/blake3_dispatch.c ${blake3_dir}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  enable_language(ASM)
  foreach(kernel sse2 sse41 avx2 avx512)
    list(APPEND blake3_sources ${blake3_dir}/blake3_${kernel}_x86-64_unix.S)
  endforeach()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND blake3_sources ${blake3_dir}/blake3_neon.c)  # the library's default there
endif()
add_library(digestbox_blake3 STATIC ${blake3_sources})
target_include_directories(digestbox_blake3 SYSTEM PUBLIC ${blake3_dir})
set_target_properties(digestbox_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99
                                                  DIGESTBOX_COPYRIGHT_NAME BLAKE3)
target_compile_options(digestbox_blake3 PRIVATE $<$<COMPILE_LANGUAGE:C>:-w>)
target_link_libraries(digestbox_hashlib INTERFACE digestbox_blake3)
message(STATUS "BLAKE3: the C library in ${blake3_dir}")

# What the executables link of the libraries above, by the names the package's copyright gives
# their holders (libgcrypt, libb2, ...: an archive's file name, or a target's
# DIGESTBOX_COPYRIGHT_NAME), read from the link line itself so that none can be left out:
# scripts/check-package.sh fails a copyright that does not name one.
set(DIGESTBOX_LINKED_LIBRARIES "")
get_target_property(linked digestbox_hashlib INTERFACE_LINK_LIBRARIES)
foreach(library ${linked})
  if(TARGET ${library})
    get_target_property(name ${library} DIGESTBOX_COPYRIGHT_NAME)
    if(NOT name)
      message(FATAL_ERROR "${library} is linked, but names no DIGESTBOX_COPYRIGHT_NAME for the copyright")
    endif()
  else()
    get_filename_component(name ${library} NAME_WE)
  endif()
  list(APPEND DIGESTBOX_LINKED_LIBRARIES ${name})
endforeach()
