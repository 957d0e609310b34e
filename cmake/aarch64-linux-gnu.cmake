# Cross build for arm64 (aarch64) with Debian's cross compiler, g++-aarch64-linux-gnu.
# VERDANE_ARM64_SYSROOT is a root folder holding Debian's arm64 libraries and headers (see
# scripts/arm64-test.sh, which unpacks them there). Programs the build runs (the dictionary
# converter) and the tests run under qemu-aarch64 with that folder as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT VERDANE_ARM64_SYSROOT)
  set(VERDANE_ARM64_SYSROOT $ENV{VERDANE_ARM64_SYSROOT})
endif()
if(NOT IS_DIRECTORY "${VERDANE_ARM64_SYSROOT}")
  message(FATAL_ERROR "VERDANE_ARM64_SYSROOT must name a folder of arm64 libraries")
endif()
# try_compile projects read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VERDANE_ARM64_SYSROOT)

set(CMAKE_SYSROOT ${VERDANE_ARM64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VERDANE_ARM64_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR}
    ${VERDANE_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${VERDANE_ARM64_SYSROOT}/usr/share/pkgconfig)

find_program(VERDANE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VERDANE_QEMU_AARCH64} -L ${VERDANE_ARM64_SYSROOT})
