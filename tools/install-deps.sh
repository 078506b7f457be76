#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Tessik needs.
# Unattended; run as root (or through sudo). Packages already present are skipped by apt.
set -euo pipefail

PACKAGES=(
  # tool chain
  g++ cmake ninja-build make ccache pkg-config
  # the linker of the build when present (CMakeLists.txt), else GNU gold
  lld
  # Qt 5.15
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev libqt5opengl5-dev qttools5-dev-tools
  # Qt's own texts (file dialogs, standard buttons) in the languages the program offers
  qttranslations5-l10n
  # image processing, maths, containers
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev
  libopencv-features2d-dev libopencv-photo-dev libopencv-calib3d-dev
  # photo headers read as the image library's decoders read them
  libtiff-dev libwebp-dev
  libeigen3-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-thread-dev libboost-random-dev
  libtbb-dev
  libopenmesh-dev libnanoflann-dev libqhull-dev
  # storage and security
  libprotobuf-dev protobuf-compiler libssl-dev libminizip-dev zlib1g-dev
  # OpenGL
  libglew-dev libgl-dev libegl-dev libglu1-mesa-dev libx11-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth libgl1-mesa-dri mesa-utils xdotool xdg-utils dbus-daemon
  python3 python3-numpy python3-scipy
  assimp-utils admesh openssl
  # the source localedef compiles a German system locale from, for the test of decimal commas
  locales
  # peer libraries the benchmarks compare against (built by `make bench` only): CGAL (header-only)
  # and meshoptimizer's simplifier
  libcgal-dev libmeshoptimizer-dev
)

# `install-deps.sh clang` adds the compiler of the ThreadSanitizer and fuzzing builds, with its
# sanitizer runtimes, and dpkg-dev, which unpacks the oneTBB source the ThreadSanitizer build instruments.
if [ "${1:-}" = clang ]; then
  PACKAGES=(clang libclang-rt-14-dev dpkg-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
