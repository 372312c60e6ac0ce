cmake_minimum_required(VERSION 3.18)
# The change log's newest released entry names the project's version:
#
#   cmake -DCHANGELOG=CHANGELOG.md -DVERSION=1.2.3 -P check_changelog.cmake
#
# Entries are "## [VERSION] - YYYY-MM-DD" headings, newest first; "## [Unreleased]" is skipped.
foreach(required CHANGELOG VERSION)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_changelog.cmake: ${required} is not set")
  endif()
endforeach()
file(STRINGS "${CHANGELOG}" headings REGEX "^## \\[")
list(FILTER headings EXCLUDE REGEX "^## \\[Unreleased\\]")
list(LENGTH headings count)
if(count EQUAL 0)
  message(FATAL_ERROR "${CHANGELOG} has no version entry")
endif()
list(GET headings 0 newest)
if(NOT newest MATCHES "^## \\[([^]]+)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
  message(FATAL_ERROR "${CHANGELOG}: '${newest}' is no \"## [VERSION] - YYYY-MM-DD\" heading")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: the newest entry is ${CMAKE_MATCH_1}, the project is ${VERSION}")
endif()
message(STATUS "${CHANGELOG}: the newest entry is ${VERSION}")
