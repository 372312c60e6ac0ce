cmake_minimum_required(VERSION 3.18)
# Checks a Windows DLL or program the way the host application's loader sees it.
#
#   cmake -DOBJDUMP=objdump -DBINARY=file [-DEXPORTS_FILE=list] -DSYSTEM_DLLS=a.dll,b.dll
#         -P check_pe_binary.cmake
#
#  - BINARY is a 32-bit x86 PE file;
#  - with EXPORTS_FILE (one name a line): its export table names exactly those functions, under
#    their plain names: no leading underscore, no @N, nothing more and nothing less;
#  - it imports from no DLL but those of SYSTEM_DLLS (compared without regard to case): the
#    compiler's runtime (libstdc++, libgcc, winpthread) is linked in, not shipped beside it;
#  - its COFF header's time stamp is 0, so that two builds of one commit give the same bytes.
foreach(required OBJDUMP BINARY SYSTEM_DLLS)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_pe_binary.cmake: ${required} is not set")
  endif()
endforeach()
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "${BINARY} does not exist")
endif()

execute_process(COMMAND ${OBJDUMP} -p "${BINARY}" OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${BINARY} failed: ${dump_error}")
endif()
string(REPLACE "\r" "" dump "${dump}")
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

set(problems "")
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
set(exported "")
set(imported "")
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

string(TOLOWER "${SYSTEM_DLLS}" allowed)
string(REPLACE "," ";" allowed "${allowed}")
foreach(dll IN LISTS imported)
  string(TOLOWER "${dll}" dll_lower)
  if(NOT dll_lower IN_LIST allowed)
    string(APPEND problems "  imports ${dll}, which is no system DLL\n")
  endif()
endforeach()

if(problems)
  message(FATAL_ERROR "${BINARY}:\n${problems}")
endif()
string(REPLACE ";" " " exported_text "${exported}")
string(REPLACE ";" " " imported_text "${imported}")
message(STATUS "${BINARY}: exports [${exported_text}], imports [${imported_text}]")
