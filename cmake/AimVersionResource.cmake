# aim_add_version_resource(TARGET DESCRIPTION text COPYRIGHT text)
#
# On Windows, gives TARGET's DLL or program a version resource (VERSIONINFO, compiled by the
# resource compiler, windres with mingw): the project version as FileVersion and
# ProductVersion, the product and company names of the project, the file's one-line
# DESCRIPTION, its COPYRIGHT line, and its file and internal names. This is what Explorer shows
# under the file's properties. Elsewhere it does nothing.
#
# The target properties AIM_FILE_DESCRIPTION and AIM_LEGAL_COPYRIGHT keep both texts for the
# tests that read the resource back from the built file.
set(AIM_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version.rc.in)

function(aim_add_version_resource target)
  cmake_parse_arguments(RESOURCE "" "DESCRIPTION;COPYRIGHT" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    AIM_FILE_DESCRIPTION "${RESOURCE_DESCRIPTION}"
    AIM_LEGAL_COPYRIGHT "${RESOURCE_COPYRIGHT}")
  if(NOT WIN32)
    return()
  endif()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 0x1) # VFT_APP
    set(suffix ${CMAKE_EXECUTABLE_SUFFIX})
  else()
    set(file_type 0x2) # VFT_DLL
    set(suffix ${CMAKE_SHARED_MODULE_SUFFIX})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()

  # A resource text is in double quotes; a double quote inside it is written twice.
  foreach(field PROJECT_VERSION AIM_PRODUCT_NAME AIM_COMPANY_NAME)
    string(REPLACE "\"" "\"\"" rc_${field} "${${field}}")
  endforeach()
  string(REPLACE "\"" "\"\"" rc_description "${RESOURCE_DESCRIPTION}")
  string(REPLACE "\"" "\"\"" rc_copyright "${RESOURCE_COPYRIGHT}")
  set(rc_original_filename ${prefix}${target}${suffix})
  set(rc_internal_name ${target})
  set(rc_file_type ${file_type})
  set(rc_version_numbers
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")

  set(rc_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${AIM_VERSION_RESOURCE_TEMPLATE} ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
endfunction()
