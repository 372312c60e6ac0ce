# 32-bit x86 Linux with the host's GCC in multilib mode (Debian: gcc-multilib, g++-multilib,
# and the i386 architecture's libgtest-dev for the tests).
#
#   cmake -S . -B build-i386 --toolchain cmake/toolchain-i386-linux.cmake
#
# The binaries run natively on an x86-64 kernel, so ctest needs no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and package configurations of the i386 architecture live in the multiarch folder
# /usr/lib/i386-linux-gnu; without this, find_package would happily pick the 64-bit ones.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
