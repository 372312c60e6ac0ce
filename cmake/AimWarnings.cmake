# Strict warnings for the project's own targets.
add_library(aim_warnings INTERFACE)
if(MSVC)
  target_compile_options(aim_warnings INTERFACE /W4)
else()
  target_compile_options(aim_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                                                -Wcast-align -Wformat=2 -Wundef)
endif()
