# The hash library (libgcrypt, with libgpg-error under it), as the imported target
# digestbox_hashlib: static archives when DIGESTBOX_STATIC is on and they exist.
find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
# Debian keeps gpg-error.h in the multiarch folder, which a cross compiler does not search.
find_path(GPG_ERROR_INCLUDE_DIR gpg-error.h PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)
if(DIGESTBOX_STATIC)
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt)
  find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error)
else()
  find_library(GCRYPT_LIBRARY NAMES gcrypt)
  find_library(GPG_ERROR_LIBRARY NAMES gpg-error)
endif()
if(NOT GCRYPT_LIBRARY OR NOT GPG_ERROR_LIBRARY)
  message(FATAL_ERROR "libgcrypt not found: install the libgcrypt20-dev package")
endif()
add_library(digestbox_hashlib INTERFACE)
target_include_directories(digestbox_hashlib INTERFACE ${GCRYPT_INCLUDE_DIR} ${GPG_ERROR_INCLUDE_DIR})
target_link_libraries(digestbox_hashlib INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY})
