# Cross-building for IBM Z (s390x), a big-endian machine, run under qemu (scripts/test-cross.sh).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DIGESTBOX_CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossDebian.cmake)
