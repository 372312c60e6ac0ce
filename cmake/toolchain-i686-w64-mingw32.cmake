# 32-bit Windows with Debian's mingw-w64 cross compiler (g++-mingw-w64-i686-posix: the posix
# thread model, which GoogleTest and std::thread need), tests run under wine (wine, wine32).
#
#   cmake -S . -B build-win32 --toolchain cmake/toolchain-i686-w64-mingw32.cmake
#
# Everything links the compiler's runtime statically (libgcc, libstdc++, winpthread), so the
# plug-in DLLs and the programs import nothing beyond the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(AIM_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${AIM_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AIM_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${AIM_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${AIM_MINGW_TRIPLET}-objdump)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Headers and libraries come from the cross compiler's own tree only, never from the build
# machine's /usr (its glibc headers would shadow the Windows ones). The few packages the build
# needs beyond that are staged into the build folder by MingwDependencies.cmake.
set(CMAKE_FIND_ROOT_PATH /usr/${AIM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Once the compilers are known, the project's configure step builds GoogleTest for this target
# and stages the header-only packages (cached in the build folder; see that file).
set(CMAKE_PROJECT_aim_plugins_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/MingwDependencies.cmake)

# Test programs run under wine, headless, in a wine prefix of the build folder's own. A wine
# server kept alive for a whole test run (`tools/wine-run --start-server`) saves each
# program about half a second of start-up.
get_filename_component(AIM_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${AIM_WINE_RUN} ${CMAKE_BINARY_DIR}/wine)
