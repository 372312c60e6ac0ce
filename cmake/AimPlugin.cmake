# aim_add_plugin(NAME SOURCES src... EXPORTS symbol... [DESCRIPTION text] [COPYRIGHT text])
#
# A plug-in is a MODULE library named NAME.so (NAME.dll on Windows, no "lib" prefix) that
# exports exactly the listed symbols under their plain names and nothing else: everything is
# compiled with hidden visibility, and the linker is handed an export list (a version script
# for ELF, a .def file for PE) so the export table is a checked fact. The list is also written
# to NAME.exports beside the target's build files, one symbol a line, for the tests that compare
# the built library's export table against it; the target property AIM_EXPORTS_FILE names it.
#
# A plug-in that is shipped names its DESCRIPTION (one line: what the file is) and the
# COPYRIGHT line its AIM_Identify hands out; on Windows both go into the DLL's version resource
# (a test holds the resource's copyright to what AIM_Identify says).
#
# Every file is written at configure time only when its content changes: an unchanged list
# keeps its time stamp, so a configure run relinks nothing.
include(AimVersionResource)

# aim_add_plugin_core(NAME source...) : the pure core of a plug-in, a static library that the
# plug-in, the tests, the benchmarks and the fuzzers link; hidden like the plug-in it goes into.
function(aim_add_plugin_core name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC aim_plugin_interface PRIVATE aim_warnings)
endfunction()

function(aim_add_plugin name)
  cmake_parse_arguments(PLUGIN "" "DESCRIPTION;COPYRIGHT" "SOURCES;EXPORTS" ${ARGN})
  add_library(${name} MODULE ${PLUGIN_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE aim_plugin_interface aim_warnings)

  set(exports_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  list(JOIN PLUGIN_EXPORTS "\n" export_lines)
  file(CONFIGURE OUTPUT ${exports_file} CONTENT "${export_lines}\n" @ONLY)
  set_target_properties(${name} PROPERTIES AIM_EXPORTS_FILE ${exports_file})

  if(DEFINED PLUGIN_DESCRIPTION)
    aim_add_version_resource(${name} DESCRIPTION "${PLUGIN_DESCRIPTION}"
                                     COPYRIGHT "${PLUGIN_COPYRIGHT}")
  endif()

  if(WIN32)
    set(def_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    list(JOIN PLUGIN_EXPORTS "\n  " def_lines)
    file(CONFIGURE OUTPUT ${def_file} CONTENT "LIBRARY ${name}.dll\nEXPORTS\n  ${def_lines}\n"
         @ONLY)
    target_sources(${name} PRIVATE ${def_file})
    if(MINGW)
      # The runtime goes into the DLL: it imports nothing beyond the system's own DLLs.
      target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++
                                          -Wl,--kill-at)
    endif()
  else()
    set(version_script ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    list(JOIN PLUGIN_EXPORTS ";\n    " map_lines)
    file(CONFIGURE OUTPUT ${version_script}
         CONTENT "{\n  global:\n    ${map_lines};\n  local: *;\n};\n" @ONLY)
    target_link_options(${name} PRIVATE -Wl,--version-script=${version_script})
    # Every symbol must resolve inside the plug-in, except clang's sanitizer runtime: that one
    # is linked into the executable only and found when the plug-in is loaded.
    if(NOT ((AIM_SANITIZE OR AIM_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${version_script})
  endif()
endfunction()
