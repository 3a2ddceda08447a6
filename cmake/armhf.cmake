# Cross-building for 32-bit ARM, hard float (armhf), run under qemu (scripts/test-cross.sh).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DIGESTBOX_CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
