# The libraries are layers, lowest first: qelta-core (core types and platform), scanner,
# qelta-algorithms, tessik-app (README "Architecture"). A library's include folders show its own
# layer and, through its links, the layers below it, never one above: an include that climbs a
# layer does not compile.
#
# Where a layer shares an include root with a higher one (types/ and platform/ beside algorithms/
# in qelta-base/source, scanner/ in the repository root), the library exports a view in place of
# the root: a folder in the build tree holding links to exactly the folders and files of the
# layer, under the names the sources include them by.

# tessik_include_view(<target> <root> <path>...): adds the links <view>/<path> -> <root>/<path>
# to the view of <target>, which the target exports as an include folder.
function(tessik_include_view target root)
  set(view ${PROJECT_BINARY_DIR}/include-views/${target})
  get_property(known GLOBAL PROPERTY TESSIK_INCLUDE_VIEWS)
  if(NOT target IN_LIST known)
    set_property(GLOBAL APPEND PROPERTY TESSIK_INCLUDE_VIEWS ${target})
    # links of an earlier configuration may name files that left the layer (a symbolic link is
    # removed as a link, never followed)
    file(GLOB_RECURSE stale LIST_DIRECTORIES true ${view}/*)
    foreach(entry ${stale})
      if(IS_SYMLINK ${entry})
        file(REMOVE ${entry})
      endif()
    endforeach()
    file(MAKE_DIRECTORY ${view})
    target_include_directories(${target} PUBLIC ${view})
  endif()
  foreach(path ${ARGN})
    if(NOT EXISTS ${root}/${path})
      message(FATAL_ERROR "include view of ${target}: ${root}/${path} does not exist")
    endif()
    get_filename_component(parent ${view}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(IS_SYMLINK ${view}/${path})
      file(REMOVE ${view}/${path})
    endif()
    file(CREATE_LINK ${root}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
endfunction()

# The view folder of <target>, for a target that compiles some of its sources on its own.
function(tessik_include_view_dir target out)
  set(${out} ${PROJECT_BINARY_DIR}/include-views/${target} PARENT_SCOPE)
endfunction()
