# Cross-building for 64-bit ARM (aarch64), run under qemu (scripts/test-cross.sh).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DIGESTBOX_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
