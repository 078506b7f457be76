// Projects of a long hand-held scan for the benchmarks that measure one: the pass of the
// registration benchmarks (frames of about 48,000 points, 1.95 faces a point, as a fine scanner
// records them) with a 640 x 480 photo a frame, written into a ".zemko" archive frame by frame, so
// that no frame stays in memory while thousands are generated. A project of thousands of frames
// takes long to write: a file an earlier run wrote is taken as it is.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "handHeldPass.h"
#include "support/syntheticProject.h"

inline testsupport::SyntheticProjectOptions scannerSizeFrames(int frames)
{
    testsupport::SyntheticProjectOptions o = handHeldPass(frames);
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    o.seed = 5;
    o.keepFrames = false; // thousands of frames' meshes and photos would not fit in memory
    return o;
}

// Writes the project of `frames` frames to `path`, unless `reuse` is set and a file is there:
// then that file is the project (the caller counts its frames when it opens it). Returns whether
// it wrote one.
inline bool writeScannerSizeProject(const std::string& path, int frames, bool reuse)
{
    if (reuse && boost::filesystem::exists(path)) {
        std::fprintf(stderr, "taking the project in %s as it is\n", path.c_str());
        return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    testsupport::writeSyntheticProject(path, scannerSizeFrames(frames));
    std::fprintf(stderr, "generated %d frames of scanner size into %s in %.0f s\n", frames, path.c_str(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    return true;
}
