# Shared body of the cross-building toolchain files: Debian's cross compiler for
# DIGESTBOX_CROSS_TRIPLET, programs run under CMAKE_CROSSCOMPILING_EMULATOR. The environment
# variable DIGESTBOX_CROSS_SYSROOT names a folder holding the target's libgcrypt, libgpg-error
# and GoogleTest development files unpacked from their packages (usr/include, usr/lib/TRIPLET),
# which are not installed beside the build machine's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${DIGESTBOX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DIGESTBOX_CROSS_TRIPLET}-g++)
# The test programs are linked statically like the tool, so that the emulator needs none of the
# target's shared libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

set(CMAKE_FIND_ROOT_PATH /usr/${DIGESTBOX_CROSS_TRIPLET} /usr/lib/${DIGESTBOX_CROSS_TRIPLET})
if(DEFINED ENV{DIGESTBOX_CROSS_SYSROOT})
  set(DIGESTBOX_CROSS_SYSROOT $ENV{DIGESTBOX_CROSS_SYSROOT})
endif()
if(DIGESTBOX_CROSS_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DIGESTBOX_CROSS_SYSROOT}/usr
       ${DIGESTBOX_CROSS_SYSROOT}/usr/lib/${DIGESTBOX_CROSS_TRIPLET})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${DIGESTBOX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
