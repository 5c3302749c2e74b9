# GoogleTest programs as CTest tests in groups: each group is up to CVN_TEST_GROUP_SIZE tests of one test suite,
# run by one process of the program. Under the sanitizers a test program takes a third to half a second of processor
# time to start and to check for leaks at its exit, which one process per test paid some 2,600 times a run; a group
# pays it once for its tests, and the groups still spread over ctest's parallel jobs. Tests of one suite share a
# fixture and run one after another in gtest's order, as they do when the program is run by hand.
#
# The list of tests is read from the program (--gtest_list_tests) when ctest runs and the program is newer than the
# list, as gtest_discover_tests does in its PRE_TEST mode; so it is when the configuration changed what a test gets
# (its environment, time limit or group size rewrite the generated include file). A group is named after its suite ("Suite" when the suite
# fits one group, "Suite#2" for its second group and so on), so `ctest -R Suite` runs the suite; one test alone runs
# with the program's own --gtest_filter.

set(CVN_TEST_GROUP_SIZE 8 CACHE STRING "Tests of one suite per test process in ctest")
set(CVN_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/CvnTestGroupsList.cmake)

# Adds the tests of TARGET in groups. ENVIRONMENT: a list of NAME=VALUE for every test; TIMEOUT: seconds per test,
# a group's limit being that times its tests' count.
function(cvn_add_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "ENVIRONMENT")
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups_include.cmake)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(program \"$<TARGET_FILE:${target}>\")
if(NOT EXISTS \"\${program}\")
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
elseif(\"\${program}\" IS_NEWER_THAN \"${list_file}\" OR \"${CVN_TEST_GROUPS_SCRIPT}\" IS_NEWER_THAN \"${list_file}\" OR
       \"${include_file}\" IS_NEWER_THAN \"${list_file}\")
  set(CVN_PROGRAM \"\${program}\")
  set(CVN_LIST_FILE \"${list_file}\")
  set(CVN_GROUP_SIZE \"${CVN_TEST_GROUP_SIZE}\")
  set(CVN_TIMEOUT \"${arg_TIMEOUT}\")
  set(CVN_ENVIRONMENT \"${arg_ENVIRONMENT}\")
  set(CVN_WORKING_DIRECTORY \"${CMAKE_CURRENT_BINARY_DIR}\")
  include(\"${CVN_TEST_GROUPS_SCRIPT}\")
endif()
if(EXISTS \"\${program}\")
  include(\"${list_file}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
