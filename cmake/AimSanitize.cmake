# Instrumented builds.
#
# AIM_SANITIZE=ON builds every target with AddressSanitizer and UndefinedBehaviorSanitizer. A
# finding of either stops the process (-fno-sanitize-recover=all), so a test that passes ran
# clean. The plug-ins are instrumented like the executables that load them; with gcc the
# sanitizer runtime is a shared library each of them links, with clang it lives in the
# executable only and a plug-in resolves it at load time (aim_add_plugin then drops its
# -z defs check).
#
# AIM_SANITIZE_THREAD=ON builds every target with ThreadSanitizer, for the tests that start
# threads (ctest label "threads", built by the target threads_tests): a data race, such as two
# threads filling lorvanto's path cache without synchronisation, ends the test that ran it.
# It cannot be combined with AIM_SANITIZE.
#
# AIM_FUZZ=ON adds the libFuzzer targets of fuzz/; it needs clang. Every library is compiled
# with the fuzzer's coverage instrumentation (-fsanitize=fuzzer-no-link), AddressSanitizer and
# UBSan, so the plug-in cores the targets link are instrumented; the targets link the fuzzer.
if(AIM_SANITIZE AND AIM_SANITIZE_THREAD)
  message(FATAL_ERROR "AIM_SANITIZE and AIM_SANITIZE_THREAD exclude each other")
endif()

if(AIM_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "AIM_SANITIZE needs gcc or clang")
  endif()
  set(aim_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
  add_compile_options(${aim_sanitize_flags})
  add_link_options(-fsanitize=address,undefined)
endif()

if(AIM_SANITIZE_THREAD)
  if(MSVC)
    message(FATAL_ERROR "AIM_SANITIZE_THREAD needs gcc or clang")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(AIM_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "AIM_FUZZ needs clang (libFuzzer): configure with "
                      "-DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
endif()
if(AIM_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
