# Registers the cases of a test program with CTest: one CTest test for each gtest suite that takes
# a second or more, running the program once for all the cases of the suite (`ctest -R <suite>`),
# and one for all the program's shorter suites together, named `<program>:short` (`short-2` and so
# on for the program's later registrations). `ctest -C suites` registers each of those short
# suites as a test of its own instead (`ctest -C suites -R <suite>`: any one suite alone). One
# case: `./tests/<program> --gtest_filter=<suite>.<case>`. A failure names its suite and case
# either way (gtest's own lines, which --output-on-failure shows).
#
# Why not case by case, nor every suite alone: every start of a test program loads a great many
# shared libraries (OpenCV's image codecs alone bring GDAL and its formats) before the first case
# runs. Started once for each case, or for each short suite, those starts would take more of the
# test run's processor time than the cases themselves.
#
# The suites are listed when CTest starts (the program's --gtest_list_tests), so that a new case
# or suite needs no edit here, and again whenever the program was built anew.
#
# tessik_gtest_suites(<target> [PREFIX <text>] [FILTER <gtest filter>] [ARGS <argument>...]
#                     [PROPERTIES <name> <value>...])
#   PREFIX     put before each test's name (the same program registered twice, say)
#   FILTER     only the cases it takes (each suite then names its cases)
#   ARGS       handed to the program on every run
#   PROPERTIES set on every test (TIMEOUT, PROCESSORS, ...); a COST is added to each suite's own
#              (below)
# A suite named in TESSIK_SUITE_COSTS (where the function is called, "Suite=seconds", the name
# with its prefix) is one that takes a second or more: it runs as a test of its own, with its
# seconds as its CTest COST, so that CTest starts the longest first: CTest learns every test's
# time from the runs before, but a first run in a fresh build folder knows none, and a long one
# started last would run on alone at the end. Every suite not named there joins the program's
# group, which comes after them.
set(TESSIK_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtestSuitesList.cmake)

function(tessik_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;FILTER" "ARGS;PROPERTIES")
  get_property(count TARGET ${target} PROPERTY TESSIK_GTEST_SUITE_LISTS)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${target} PROPERTY TESSIK_GTEST_SUITE_LISTS ${count})

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}-suites-${count}")
  set(group "${target}:short")
  if(count GREATER 1)
    string(APPEND group "-${count}")
  endif()
  set(program "$<TARGET_FILE:${target}>")
  string(CONCAT content
    "if(EXISTS [==[${program}]==])\n"
    "  if(NOT EXISTS [==[${base}-tests.cmake]==] OR\n"
    "     NOT [==[${base}-tests.cmake]==] IS_NEWER_THAN [==[${program}]==] OR\n"
    "     NOT [==[${base}-tests.cmake]==] IS_NEWER_THAN [==[${TESSIK_GTEST_SUITES_SCRIPT}]==] OR\n"
    "     NOT [==[${base}-tests.cmake]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    include([==[${TESSIK_GTEST_SUITES_SCRIPT}]==])\n"
    "    tessik_write_gtest_suites(PROGRAM [==[${program}]==] OUTPUT [==[${base}-tests.cmake]==]\n"
    "      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] PREFIX [==[${arg_PREFIX}]==]\n"
    "      GROUP [==[${group}]==] FILTER [==[${arg_FILTER}]==] ARGS [==[${arg_ARGS}]==] PROPERTIES [==[${arg_PROPERTIES}]==]\n"
    "      COSTS [==[${TESSIK_SUITE_COSTS}]==])\n"
    "  endif()\n"
    "  include([==[${base}-tests.cmake]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}-include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}-include.cmake")
endfunction()
