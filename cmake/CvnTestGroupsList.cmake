# Run by ctest (see CvnTestGroups.cmake): lists the tests of CVN_PROGRAM and writes CVN_LIST_FILE, which adds one
# CTest test per group of at most CVN_GROUP_SIZE tests of one suite.

execute_process(COMMAND "${CVN_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${CVN_WORKING_DIRECTORY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${CVN_PROGRAM} failed (${result}):\n${listing}\n${errors}")
endif()

# --gtest_list_tests prints each suite ("Suite." or "Prefix/Suite.", maybe with a "# TypeParam = ..." comment) and
# under it its tests, indented by two spaces ("Test" or "Test/0", maybe with a "# GetParam() = ..." comment).
# Semicolons would split the listing's lines as a CMake list: no test name holds one, and comments are dropped.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(content "")
set(suite "")
set(group_tests "")
set(group_count 0)
set(group_number 0)
set(suite_groups 0)

# Writes the group gathered so far as one test.
macro(cvn_flush_group)
  if(group_count GREATER 0)
    math(EXPR group_number "${group_number} + 1")
    if(group_number EQUAL 1 AND suite_size LESS_EQUAL CVN_GROUP_SIZE)
      set(name "${suite}")
      set(filter "${suite}.*")
    else()
      set(name "${suite}#${group_number}")
      string(REPLACE ";" ":" filter "${group_tests}")
    endif()
    math(EXPR timeout "${CVN_TIMEOUT} * ${group_count}")
    string(APPEND content
      "add_test([==[${name}]==] [==[${CVN_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${CVN_WORKING_DIRECTORY}]==] "
      "TIMEOUT ${timeout} ENVIRONMENT [==[${CVN_ENVIRONMENT}]==])\n")
    set(group_tests "")
    set(group_count 0)
  endif()
endmacro()

# The tests of each suite first, so that a suite's size is known before its groups are named.
set(suites "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" stripped)
  if(stripped STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  ")
    if(suite STREQUAL "" OR stripped MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${suite}" key)
    list(APPEND "tests_${key}" "${suite}.${stripped}")
  else()
    string(REGEX REPLACE "\\.$" "" suite "${stripped}")
    list(APPEND suites "${suite}")
  endif()
endforeach()

foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH "tests_${key}" suite_size)
  set(group_number 0)
  foreach(test IN LISTS "tests_${key}")
    list(APPEND group_tests "${test}")
    math(EXPR group_count "${group_count} + 1")
    if(group_count EQUAL CVN_GROUP_SIZE)
      cvn_flush_group()
    endif()
  endforeach()
  cvn_flush_group()
endforeach()

file(WRITE "${CVN_LIST_FILE}" "${content}")
