// Writes the sample scan project that `make run` opens, so a new user can try the whole job at
// once: a closed, bumpy shape scanned from a ring of viewpoints, with photos for texturing.
// Usage: sample-project <archive.zemko>. Exit code 0 when written, 1 when not, 2 on bad usage.
#include <exception>
#include <iostream>

#include "support/syntheticProject.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: sample-project <archive.zemko>\n";
        return 2;
    }
    testsupport::SyntheticProjectOptions options;
    options.frames = 8;
    // a vertex every 2 units or so: the reconstruction's 1.2-unit grid finds samples near every cell
    // it keeps, wherever the registration leaves the frames
    options.subdivisions = 5;
    options.surfaceDetail = 0.06; // bumps for the registration to hold on to
    options.detailedTexture = true;
    // half the frames from above and half from below, so that both poles are seen
    options.latitudes = {{0.6, -0.6}};
    try {
        testsupport::writeSyntheticProject(argv[1], options);
    } catch (const std::exception& e) {
        std::cerr << "sample project not written: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
