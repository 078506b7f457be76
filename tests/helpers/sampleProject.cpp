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
    try {
        testsupport::writeSyntheticProject(argv[1], testsupport::sampleProjectOptions());
    } catch (const std::exception& e) {
        std::cerr << "sample project not written: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
