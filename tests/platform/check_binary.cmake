cmake_minimum_required(VERSION 3.18)
# Checks a built plug-in or program the way the platform's loader sees it.
#
#   cmake -DOBJDUMP=objdump -DBINARY=file [-DEXPORTS_FILE=list] [-DSYSTEM_DLLS=a.dll,b.dll]
#         -P check_binary.cmake
#
# With EXPORTS_FILE (one name a line), BINARY exports exactly those functions, under their plain
# names, nothing more and nothing less:
#  - an ELF shared library: the symbols its dynamic symbol table defines (objdump -T) with
#    global, weak or unique binding, each a function;
#  - a PE file: the names of its export table, none of them decorated (no leading underscore,
#    no @N).
# A PE file (SYSTEM_DLLS given, for Windows builds) is further checked to be
#  - a 32-bit x86 PE file;
#  - importing from no DLL but those of SYSTEM_DLLS (compared without regard to case): the
#    compiler's runtime (libstdc++, libgcc, winpthread) is linked in, not shipped beside it;
#  - with a COFF header time stamp of 0, so that two builds of one commit give the same bytes.
foreach(required OBJDUMP BINARY)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_binary.cmake: ${required} is not set")
  endif()
endforeach()
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "${BINARY} does not exist")
endif()

# The lines `${OBJDUMP} OPTION BINARY` prints, as a list.
function(objdump_lines option result)
  execute_process(COMMAND ${OBJDUMP} ${option} "${BINARY}" OUTPUT_VARIABLE dump
                  ERROR_VARIABLE dump_error RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} ${option} ${BINARY} failed: ${dump_error}")
  endif()
  string(REPLACE "\r" "" dump "${dump}")
  string(REPLACE ";" "\\;" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()

set(problems "")
set(exported "")
objdump_lines(-p lines)
list(JOIN lines "\n" dump)

if(dump MATCHES "file format elf")
  # "ADDRESS FLAGS SECTION\tSIZE [VERSION] NAME": seven flag characters, the first the binding
  # (l local, g global, u unique, ! both), the second w for weak, the last F for a function.
  objdump_lines(-T symbols)
  foreach(line IN LISTS symbols)
    if(NOT line MATCHES "^[0-9a-fA-F]+ (.......) ([^ \t]+)\t[0-9a-fA-F]+ .* ([^ ]+)$")
      continue()
    endif()
    set(flags "${CMAKE_MATCH_1}")
    set(section "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    if(section STREQUAL "*UND*" OR NOT flags MATCHES "^[gu!]|^.w")
      continue()
    endif()
    list(APPEND exported "${name}")
    if(NOT flags MATCHES "F$")
      string(APPEND problems "  exported symbol ${name} is no function\n")
    endif()
  endforeach()
  set(format elf)
else()
  set(format pe)
  if(NOT DEFINED SYSTEM_DLLS)
    message(FATAL_ERROR "check_binary.cmake: SYSTEM_DLLS is not set for a PE file")
  endif()
endif()

set(imported "")
if(format STREQUAL "pe")
  if(NOT dump MATCHES "file format pei-i386")
    string(APPEND problems "  not a 32-bit x86 PE file\n")
  endif()

  # A little-endian 32-bit number of the file at OFFSET.
  function(read_uint32 offset result)
    file(READ "${BINARY}" hex OFFSET ${offset} LIMIT 4 HEX)
    string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" hex "${hex}")
    math(EXPR value "0x${hex}")
    set(${result} ${value} PARENT_SCOPE)
  endfunction()
  # The PE signature's offset is at 0x3C; the COFF header's TimeDateStamp 8 bytes after it.
  read_uint32(60 pe_offset)
  math(EXPR time_stamp_offset "${pe_offset} + 8")
  read_uint32(${time_stamp_offset} time_stamp)
  if(NOT time_stamp EQUAL 0)
    string(APPEND problems "  link time stamp ${time_stamp}, expected 0\n")
  endif()

  # The names of "[Ordinal/Name Pointer] Table", one "\t[   n] name" line each, up to a blank
  # line; and every "DLL Name:" of the import tables.
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names FALSE)
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
      list(APPEND imported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()

if(DEFINED EXPORTS_FILE)
  file(STRINGS "${EXPORTS_FILE}" expected)
  list(SORT expected)
  list(SORT exported)
  if(NOT exported STREQUAL expected)
    string(REPLACE ";" " " expected_text "${expected}")
    string(REPLACE ";" " " exported_text "${exported}")
    string(APPEND problems "  exports: ${exported_text}\n  expected: ${expected_text}\n")
  endif()
  foreach(name IN LISTS exported)
    if(name MATCHES "^_|@[0-9]+$")
      string(APPEND problems "  decorated export name: ${name}\n")
    endif()
  endforeach()
endif()

if(format STREQUAL "pe")
  string(TOLOWER "${SYSTEM_DLLS}" allowed)
  string(REPLACE "," ";" allowed "${allowed}")
  foreach(dll IN LISTS imported)
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower IN_LIST allowed)
      string(APPEND problems "  imports ${dll}, which is no system DLL\n")
    endif()
  endforeach()
endif()

if(problems)
  message(FATAL_ERROR "${BINARY}:\n${problems}")
endif()
string(REPLACE ";" " " exported_text "${exported}")
string(REPLACE ";" " " imported_text "${imported}")
message(STATUS "${BINARY}: exports [${exported_text}], imports [${imported_text}]")
