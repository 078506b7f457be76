# Precompiled outside headers. The batches of a library or test program each parse the same outside
# headers (the standard library, oneTBB, Eigen, OpenCV, Boost, gtest, Qt) before any line of ours;
# a precompiled header reads them once per set of compile flags, and every batch loads the result
# instead. Only outside headers go in: editing one of ours rebuilds what includes it, never every
# batch. Qt's go only to the checked application library and program and to the test programs,
# never to the processing and scanner libraries: its keyword macros (slots, signals, emit,
# foreach, forever) are then defined ahead of every header of ours that those targets include, so
# none of ours names anything by one of these words. The shipped application library and program
# keep the scanner library's: one of their own with Qt's would cost more to make than it saves
# in their few batches.
#
# A precompiled header serves only units compiled with the flags it was made with, and with every
# definition it was made with (GCC ignores it otherwise; CMake's -Winvalid-pch says so in the
# build's output). So one is made per set of flags, by the target with the fewest definitions, and
# handed on to the targets of the same set (PRECOMPILE_HEADERS_REUSE_FROM): the scanner library's
# serves the processing and application libraries, its checked copy serves the processing
# library's, the application library's checked copy (less optimised, with Qt's headers) has its
# own and serves the checked program, and the test support library's serves every test program.
#
# A header pays where it serves several batches: with batches of 64 units (CMakeLists.txt) most
# targets are one or two batches, and the test programs, one batch each, all share one.
option(TESSIK_PRECOMPILED_HEADERS "Compile the common outside headers once per set of compile flags" ON)

# ccache caches units that load a precompiled header only when told that the header's own
# definitions and time macros do not change what the unit compiles to.
if(TESSIK_PRECOMPILED_HEADERS AND CMAKE_UNITY_BUILD AND CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
endif()

# Read ahead of everything else in every unit that uses OpenMesh (cmake/Dependencies.cmake), but
# not from a precompiled header: GCC 12 does not keep a header's diagnostic pragmas in it, and the
# warning this one quiets would come back. A precompiled header must come before any other text,
# so in a target that has one (TESSIK_PRECOMPILED) each batch reads this header right after it,
# and the units compiled outside the batches are given it without the precompiled header. OpenMesh
# itself stays out of the precompiled headers for the same reason.
set(TESSIK_PCH_OPENMESH_PROPERTY "${PROJECT_SOURCE_DIR}/cmake/openMeshProperty.h")
set(TESSIK_PCH_STANDARD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <fstream> <functional> <iostream> <limits> <map> <memory> <mutex> <random> <set>
  <sstream> <stdexcept> <string> <thread> <unordered_map> <utility> <vector>)
set(TESSIK_PCH_PROCESSING
  ${TESSIK_PCH_STANDARD}
  <oneapi/tbb/blocked_range.h> <oneapi/tbb/parallel_for.h> <oneapi/tbb/task_arena.h>
  <oneapi/tbb/task_group.h>
  <Eigen/Core> <Eigen/Dense>
  <boost/dynamic_bitset.hpp> <boost/filesystem/path.hpp>
  <opencv2/core.hpp> <opencv2/imgproc.hpp>)
# The toolkit's classes that the application's units include most, for the checked application
# library and program and the test programs. They come last, so that their keyword macros are
# defined after every other outside header has been read. No toolkit header that brings OpenGL's
# (a unit that includes GLEW must read it first) or X11's (whose macros Bool, None and Status
# break other headers).
set(TESSIK_PCH_QT
  <QByteArray> <QCoreApplication> <QDir> <QEvent> <QFile> <QFileInfo> <QHash> <QList> <QLocale>
  <QObject> <QPointer> <QSet> <QSettings> <QStandardPaths> <QString> <QStringList> <QThread>
  <QTimer> <QUrl> <QVariant> <QVector>
  <QColor> <QImage> <QMouseEvent> <QPainter> <QPixmap>
  <QApplication> <QDialog> <QDockWidget> <QFileDialog> <QLabel> <QMainWindow> <QMenu>
  <QMessageBox> <QPushButton> <QTabWidget> <QTreeView>)
set(TESSIK_PCH_APP
  ${TESSIK_PCH_PROCESSING}
  ${TESSIK_PCH_QT})
set(TESSIK_PCH_TESTS
  ${TESSIK_PCH_PROCESSING}
  <opencv2/imgcodecs.hpp>
  <gtest/gtest.h>
  ${TESSIK_PCH_QT}
  <QElapsedTimer> <QRegularExpression> <QSignalSpy> <QTest>)

# Units compiled on their own, outside the unity build's batches, get no precompiled header and
# read the OpenMesh header first, as in a target without one. Most are kept apart because their
# outside headers must come first or must not meet Qt's (GLEW before any OpenGL header, X11's
# macros, oneTBB's `emit`: cmake/Glob.cmake), the others because of their own definitions.
function(tessik_pch_exclusions target)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    set(apart OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value "${source}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(apart ON)
      endif()
    endforeach()
    if(apart)
      set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      get_source_file_property(options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
      if(NOT TESSIK_PCH_OPENMESH_PROPERTY IN_LIST options)
        set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -include ${TESSIK_PCH_OPENMESH_PROPERTY})
      endif()
    endif()
  endforeach()
endfunction()

# The properties every target with a precompiled header carries (see above).
function(tessik_precompiled_target target)
  set_target_properties(${target} PROPERTIES TESSIK_PRECOMPILED ON
    UNITY_BUILD_CODE_BEFORE_INCLUDE "#include \"${TESSIK_PCH_OPENMESH_PROPERTY}\"")
  if(CCACHE_PROGRAM)
    # clang would record the header's time in the precompiled header, and refuse one that ccache
    # hands back to a build folder where the header was written later
    target_compile_options(${target} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  endif()
  # at the end of the folder: a later glob of the folder may still mark some of its units
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tessik_pch_exclusions ${target})")
endfunction()

# tessik_precompiled_headers(<target> <list>): <target> makes a precompiled header of the outside
# headers in the list named <list> (one of the TESSIK_PCH_ lists above).
function(tessik_precompiled_headers target list)
  if(NOT TESSIK_PRECOMPILED_HEADERS OR NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${${list}})
  tessik_precompiled_target(${target})
endfunction()

# tessik_precompiled_headers_from(<owner> <target>...): the targets load the precompiled header of
# <owner>, whose compile flags they share.
function(tessik_precompiled_headers_from owner)
  if(NOT TESSIK_PRECOMPILED_HEADERS OR NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${owner})
    tessik_precompiled_target(${target})
  endforeach()
endfunction()
