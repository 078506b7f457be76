# Libraries pick up their sources by folder, so a new unit needs no edit of a CMake file.
function(tessik_glob_sources out)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  tessik_unity_exclusions(${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Units that include the X11, GLX, EGL or GLEW headers are compiled on their own in unity builds
# (TESSIK_UNITY_BUILD): X11's headers define macros (Bool, None, Status) that break the headers of
# the units batched after them, and GLEW must come before any other OpenGL header. So are units
# that include OpenCV's oneTBB loop back ends, whose oneTBB headers name a member `emit`, a word
# Qt defines away.
function(tessik_unity_exclusions)
  foreach(source ${ARGN})
    file(STRINGS ${source} lines REGEX "^#include <(X11/|GL/glx|GL/glew|EGL/|opencv2/core/parallel/backend/)")
    if(lines)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
