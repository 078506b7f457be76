# Registers the cases of a test program with CTest suite by suite: one CTest test per gtest suite,
# running the program once for all the cases of the suite (`ctest -R <suite>`; one case:
# `./tests/<program> --gtest_filter=<suite>.<case>`).
#
# Why not case by case: every start of a test program loads some 180 shared libraries (OpenCV's
# image codecs alone bring GDAL and its formats), about half a processor-second before the first
# case runs. Started once for each of the thousand cases, that was most of the test run's
# processor time.
#
# The suites are listed when CTest starts (the program's --gtest_list_tests), so that a new case
# needs no edit here, and again whenever the program was built anew.
#
# tessik_gtest_suites(<target> [PREFIX <text>] [FILTER <gtest filter>] [ARGS <argument>...]
#                     [PROPERTIES <name> <value>...])
#   PREFIX     put before each suite's name (the same program registered twice, say)
#   FILTER     only the cases it takes (each suite then names its cases)
#   ARGS       handed to the program on every run
#   PROPERTIES set on every suite's test (TIMEOUT, PROCESSORS, ...); a COST is added to each
#              suite's own (below)
# A suite named in TESSIK_SUITE_COSTS (where the function is called, "Suite=seconds") gets its
# seconds as its CTest COST, so that CTest starts the longest first: CTest learns every test's
# time from the runs before, but a first run in a fresh build folder knows none, and a long one
# started last would run on alone at the end.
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
    "      FILTER [==[${arg_FILTER}]==] ARGS [==[${arg_ARGS}]==] PROPERTIES [==[${arg_PROPERTIES}]==]\n"
    "      COSTS [==[${TESSIK_SUITE_COSTS}]==])\n"
    "  endif()\n"
    "  include([==[${base}-tests.cmake]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}-include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}-include.cmake")
endfunction()
