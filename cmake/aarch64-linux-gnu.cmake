# Linux on arm64 (aarch64), cross-built on an x86 Debian with its multiarch
# arm64 libraries (bash scripts/setup.sh arm64): the compilers of
# crossbuild-essential-arm64, the libraries and headers of the :arm64
# packages (/usr/lib/aarch64-linux-gnu, /usr/include), and qemu-user to run
# what is built, so that ctest runs the tests under it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries sit beside the host's in the same tree, so
# there is no root to search in; find_library looks in the architecture's own
# folder first (CMAKE_LIBRARY_ARCHITECTURE), and pkg-config reads the arm64
# .pc files only.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# ctest runs each test's program under qemu-user (an arm64 process on this
# machine's kernel; the arm64 loader and libraries are found in their
# multiarch places, without -L).
# Its processor is qemu's "max" with pointer authentication's
# implementation-defined algorithm: the architected one (QARMA) is emulated so
# slowly that a build with -mbranch-protection runs several times slower.
find_program(QEMU_AARCH64 qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64} -cpu max,pauth-impdef=on)
