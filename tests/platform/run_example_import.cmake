cmake_minimum_required(VERSION 3.18)
# Runs the example import through aimhost, the paths written the way the host writes them:
#
#   aimhost -s QVLPATH=examples\install KLV_ReadFileAttributes Zeichnung examples\flansch.nc
#
# from the project folder, and compares what it prints, byte for byte, with EXPECTED: the same
# bytes on every platform. Standard error must stay empty and the exit status 0.
#
#   cmake [-DEMULATOR=wine-run|PREFIX] -DAIMHOST=path -DEXPECTED=file -P run_example_import.cmake
foreach(required AIMHOST EXPECTED)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "run_example_import.cmake: ${required} is not set")
  endif()
endforeach()
string(REPLACE "|" ";" emulator "${EMULATOR}")

execute_process(
  COMMAND ${emulator} ${AIMHOST} -s "QVLPATH=examples\\install" KLV_ReadFileAttributes
          Zeichnung "examples\\flansch.nc"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(READ "${EXPECTED}" expected)

set(problems "")
if(NOT status STREQUAL "0")
  string(APPEND problems "exit status ${status}, expected 0\n")
endif()
if(NOT err STREQUAL "")
  string(APPEND problems "standard error:\n${err}\n")
endif()
if(NOT out STREQUAL expected)
  string(APPEND problems "standard output:\n${out}\nexpected (${EXPECTED}):\n${expected}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message(STATUS "aimhost printed the expected ${EXPECTED}")
