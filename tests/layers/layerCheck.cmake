# Runs the layer check (see CMakeLists.txt beside this file): cmake -DBUILD_DIR=... -DSOURCE_DIR=...
# -DPROBE_DIR=<the probes' CMakeFiles folder> -DUPWARD=<probe targets> -DALLOWED=<probe targets>
# -P layerCheck.cmake
#
# Every probe is built in one build that goes on past the ones that fail (each start of the build
# tool reads the whole build description again). The build tool prints each failed command's
# output whole after a line "FAILED: <its output file>", which names the probe's folder.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --parallel 2 --target ${UPWARD} ${ALLOWED} -- -k 0
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

# The failed commands' outputs, by probe: the lines from "FAILED: " up to the next progress line,
# failure or word of the build tool.
string(REPLACE ";" "<semicolon>" lines "${output}")
string(REPLACE "\n" ";" lines "${lines}")
set(current)
foreach(line IN LISTS lines)
  if(line MATCHES "^FAILED: .*/(layer-probe-[A-Za-z0-9-]+)\\.dir/")
    set(current ${CMAKE_MATCH_1})
    set(failed_${current} "${line}\n")
  elseif(line MATCHES "^\\[[0-9]+/[0-9]+\\] " OR line MATCHES "^ninja: " OR line MATCHES "^FAILED: ")
    set(current)
  elseif(current)
    string(APPEND failed_${current} "${line}\n")
  endif()
endforeach()

set(failures)
foreach(probe ${UPWARD} ${ALLOWED})
  # its object, whatever the unity build names it
  file(GLOB_RECURSE built ${PROBE_DIR}/${probe}.dir/*.o)
  string(REPLACE "<semicolon>" ";" said "${failed_${probe}}")
  if(probe IN_LIST UPWARD)
    if(NOT DEFINED failed_${probe})
      if(built)
        list(APPEND failures "${probe}: an include that climbs a layer compiled")
      else()
        list(APPEND failures "${probe}: neither built nor refused (exit code ${result}):\n${output}")
      endif()
    elseif(NOT said MATCHES "No such file or directory")
      list(APPEND failures "${probe}: failed, but not for want of the header:\n${said}")
    else()
      message(STATUS "${probe}: refused, as it should be")
    endif()
  elseif(DEFINED failed_${probe})
    list(APPEND failures "${probe}: an include of the library's own layer failed:\n${said}")
  elseif(NOT built)
    list(APPEND failures "${probe}: not built (exit code ${result}):\n${output}")
  else()
    message(STATUS "${probe}: builds")
  endif()
endforeach()

foreach(library qelta-base scanner src)
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${library}/*.h ${SOURCE_DIR}/${library}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} climbing REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]\\.\\./")
    if(climbing)
      list(APPEND failures "${source}: includes by a relative path out of its folder: ${climbing}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
