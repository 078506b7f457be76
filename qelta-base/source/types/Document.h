// Base of the documents that can write themselves as one file into a directory (photo
// tabulation, point clouds, property documents). `save` raises scanner::VerifyError (or the
// directory's error) when the name is no file name or the write fails.
#pragma once

#include <boost/filesystem/path.hpp>

namespace scanner {

class OutputDir;

namespace document {

class Binary {
public:
    virtual ~Binary() = default;
    // Writes the document as the file `name` of `dir`, in one write.
    virtual void save(OutputDir& dir, const boost::filesystem::path& name) const = 0;
};

} // namespace document
} // namespace scanner
