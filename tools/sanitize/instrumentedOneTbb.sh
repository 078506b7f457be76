#!/usr/bin/env bash
# Builds oneTBB's runtime with ThreadSanitizer (clang) into <dir>/install, from the Debian source
# package of the installed libtbb-dev, for the ThreadSanitizer build to link against.
#
# Why: Debian's libtbb is not instrumented, and its scheduler hands every task to a worker (and
# the finished work back to the waiting thread) through its own atomics, which the detector cannot
# see. Against it, every parallel loop, parallel sort and flow graph looks like a race from end to
# end, and the only way to quiet it is to suppress every report with libtbb in any of its stacks:
# every report from a worker thread, ours included. The instrumented runtime shows the detector
# its synchronisation, so that the program's own task bodies are checked like any other code.
#
# The source comes through apt from the deb-src twins of the machine's own Debian sources, with
# apt's state kept under <dir> (the machine's apt configuration is not touched). Done once: a
# second call with the runtime in place does nothing.
set -euo pipefail

dir=$(realpath -m "$1")
install="$dir/install"
if [ -f "$install/lib/cmake/TBB/TBBConfig.cmake" ]; then
  exit 0
fi

package=$(dpkg-query -W -f='${source:Package}' libtbb-dev)
version=$(dpkg-query -W -f='${source:Version}' libtbb-dev)
echo "== building $package $version with ThreadSanitizer into $install"

apt="$dir/apt"
rm -rf "$apt" "$dir/source" "$dir/build"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$dir/source"
# The machine's sources with deb-src in place of deb (one-line and deb822 forms).
touch "$apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^deb /deb-src /p' "$f" >> "$apt/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt/parts/$(basename "$f")"
done
options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parts"
         -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root" -q)
# A source that offers no deb-src index only warns; the download below says if nothing had it.
apt-get "${options[@]}" update || true
(cd "$dir/source" && apt-get "${options[@]}" source "$package=$version")
src=$(find "$dir/source" -mindepth 1 -maxdepth 1 -type d | head -1)
if [ -z "$src" ]; then
  echo "no source of $package $version unpacked (is dpkg-dev installed?)" >&2
  exit 1
fi

# Only the runtime the program links (TBB::tbb): no tests, examples or memory allocator.
cmake -S "$src" -B "$dir/build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTBB_SANITIZE=thread -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF \
  -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DCMAKE_INSTALL_PREFIX="$install"
cmake --build "$dir/build" -j "${JOBS:-$(nproc)}"
cmake --install "$dir/build"
