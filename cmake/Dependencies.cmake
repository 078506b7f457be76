# Every outside library comes from Debian 12 (tools/install-deps.sh) and is found here once.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(Threads REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem system thread)
find_package(TBB REQUIRED)
# The ThreadSanitizer build needs a oneTBB runtime built with the detector (make tsan builds one):
# Debian's hands tasks between threads where the detector cannot see it.
if(TESSIK_SANITIZE_THREAD AND TBB_DIR MATCHES "^/usr/")
  message(WARNING "TESSIK_SANITIZE_THREAD with the system's oneTBB (${TBB_DIR}): every parallel loop will report races; "
                  "set TBB_DIR to a oneTBB built with -fsanitize=thread (make tsan does)")
endif()
# Debian ships OpenCV's CMake package only with the meta package that pulls every module in;
# the modules used here are named directly.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
add_library(tessik_opencv INTERFACE)
target_include_directories(tessik_opencv INTERFACE ${OPENCV_INCLUDE_DIR})
foreach(m core imgproc imgcodecs features2d photo calib3d)
  find_library(OPENCV_${m}_LIB opencv_${m} REQUIRED)
  target_link_libraries(tessik_opencv INTERFACE ${OPENCV_${m}_LIB})
endforeach()
set(OpenCV_LIBS tessik_opencv)
find_package(OpenMesh REQUIRED)
find_package(Protobuf REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# The photo headers are read as the image library's decoders read them: a TIFF's first directory
# through the TIFF library, a WebP's features through the WebP library.
find_package(TIFF 4.5 REQUIRED)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# nanoflann (header-only): the 2-D tree of the keypoint lifting over projected image positions.
# Every search over 3-D points runs on the processing library's own tree (algorithms/pointTree).
find_path(NANOFLANN_INCLUDE_DIR nanoflann.hpp REQUIRED)
add_library(tessik_nanoflann INTERFACE)
target_include_directories(tessik_nanoflann INTERFACE ${NANOFLANN_INCLUDE_DIR})
# qhull's reentrant library: 2-D Delaunay triangulations of the bottom caps.
find_path(QHULL_R_INCLUDE_DIR libqhull_r/libqhull_r.h REQUIRED)
find_library(QHULL_R_LIBRARY qhull_r REQUIRED)
add_library(tessik_qhull INTERFACE)
target_include_directories(tessik_qhull INTERFACE ${QHULL_R_INCLUDE_DIR})
target_link_libraries(tessik_qhull INTERFACE ${QHULL_R_LIBRARY})
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX EGL)
find_package(GLEW REQUIRED)
find_package(X11 REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets OpenGL Xml Svg DBus Test Concurrent)
# Qt's linguist tools (qttools5-dev-tools) make the translation files.
find_program(TESSIK_LRELEASE lrelease PATHS /usr/lib/qt5/bin NO_DEFAULT_PATH REQUIRED)
find_program(TESSIK_LUPDATE lupdate PATHS /usr/lib/qt5/bin NO_DEFAULT_PATH REQUIRED)

# OpenMesh 9 exports its shared libraries as OpenMeshCore and OpenMeshTools.
add_library(tessik_openmesh INTERFACE)
target_link_libraries(tessik_openmesh INTERFACE OpenMeshCore OpenMeshTools)
target_compile_definitions(tessik_openmesh INTERFACE _USE_MATH_DEFINES)
# OpenMesh's property template, read first with GCC's false alarm about its uninitialised vectors
# quieted (see the header). A target with a precompiled header reads it there, first of all
# (cmake/Precompiled.cmake).
target_compile_options(tessik_openmesh INTERFACE
  "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:TESSIK_PRECOMPILED>>>:SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/openMeshProperty.h>")
