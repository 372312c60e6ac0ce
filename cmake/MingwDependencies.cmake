# Makes what the Win32 build needs beyond the cross compiler available to find_package, once
# per build folder; a later configure of the same folder reuses it.
#  - GoogleTest (with GoogleMock), built for the target from the sources Debian ships in
#    /usr/src/googletest (package googletest) and installed into the build folder.
#  - The header-only packages of the build machine (CLI11, nlohmann-json): their headers and
#    package files are copied into a folder of their own, so that the Windows compile sees
#    those headers and never the rest of the build machine's /usr/include.
# Included by the mingw toolchain right after project(): the compilers are known here.
set(AIM_MINGW_DEPS ${CMAKE_BINARY_DIR}/mingw-deps)
set(AIM_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")

set(aim_mingw_tests TRUE)
if(DEFINED AIM_BUILD_TESTS AND NOT AIM_BUILD_TESTS)
  set(aim_mingw_tests FALSE)
endif()
if(aim_mingw_tests AND NOT EXISTS ${AIM_MINGW_DEPS}/lib/cmake/GTest/GTestConfig.cmake)
  if(NOT EXISTS ${AIM_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${AIM_GOOGLETEST_SOURCE} "
                        "(Debian package googletest)")
  endif()
  message(STATUS "Building GoogleTest for ${CMAKE_SYSTEM_NAME} from ${AIM_GOOGLETEST_SOURCE}")
  set(googletest_build ${CMAKE_BINARY_DIR}/mingw-deps-build/googletest)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${AIM_GOOGLETEST_SOURCE} -B ${googletest_build}
            -G "${CMAKE_GENERATOR}"
            --toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain-i686-w64-mingw32.cmake
            -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${AIM_MINGW_DEPS}
            -DBUILD_SHARED_LIBS=OFF
    OUTPUT_QUIET
    RESULT_VARIABLE failed)
  if(NOT failed)
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${googletest_build} --parallel ${cores}
                    OUTPUT_QUIET RESULT_VARIABLE failed)
  endif()
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${googletest_build}
                    OUTPUT_QUIET RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "Building GoogleTest for ${CMAKE_SYSTEM_NAME} failed; "
                        "see ${googletest_build}")
  endif()
endif()

# Header-only packages: package name, its folder under /usr/include.
set(header_packages CLI11 CLI nlohmann_json nlohmann)
while(header_packages)
  list(POP_FRONT header_packages package include_folder)
  if(EXISTS /usr/share/cmake/${package} AND NOT EXISTS ${AIM_MINGW_DEPS}/share/cmake/${package})
    file(COPY /usr/include/${include_folder} DESTINATION ${AIM_MINGW_DEPS}/include)
    file(COPY /usr/share/cmake/${package} DESTINATION ${AIM_MINGW_DEPS}/share/cmake)
  endif()
endwhile()

# The toolchain searches the cross compiler's tree only; this folder joins it.
list(APPEND CMAKE_FIND_ROOT_PATH ${AIM_MINGW_DEPS})
set(GTest_DIR ${AIM_MINGW_DEPS}/lib/cmake/GTest)
foreach(package CLI11 nlohmann_json)
  set(${package}_DIR ${AIM_MINGW_DEPS}/share/cmake/${package})
endforeach()
unset(aim_mingw_tests)
unset(header_packages)
