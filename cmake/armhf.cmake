# Cross-building for 32-bit ARM, hard float (armhf), with Debian's cross compiler.
# DIGESTBOX_ARMHF_SYSROOT names a folder holding the armhf libgcrypt and libgpg-error
# development files unpacked from their packages (usr/include, usr/lib/arm-linux-gnueabihf),
# since those packages cannot be installed beside their amd64 twins.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf)
if(DEFINED ENV{DIGESTBOX_ARMHF_SYSROOT})
  set(DIGESTBOX_ARMHF_SYSROOT $ENV{DIGESTBOX_ARMHF_SYSROOT})
endif()
if(DIGESTBOX_ARMHF_SYSROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DIGESTBOX_ARMHF_SYSROOT}/usr
       ${DIGESTBOX_ARMHF_SYSROOT}/usr/lib/arm-linux-gnueabihf)
endif()
# Multiarch folders for the armhf GoogleTest package installed beside the host's.
list(APPEND CMAKE_FIND_ROOT_PATH /usr)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
