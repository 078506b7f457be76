// The directory interfaces over a zip archive (minizip underneath). ZipInputDir reads the
// entries of an existing archive; ZipOutputDir writes a new one entry by entry (deflate, UTF-8
// names with general-purpose bit 11, ZIP64 records on every entry) into a file beside the
// archive it replaces and renames it over the old one when finished, so a failed or abandoned
// save leaves the old archive intact. Failures raise scanner::VerifyError; ZipInputDir's
// constructor never raises (an archive that cannot be opened leaves the directory closed).
//
// Entry names are outside input: an archive holding a name that is absolute or climbs above
// its root ("../x") is refused when it is opened, and ZipOutputDir refuses to store such a
// name. Lookups ignore ASCII case and accept '/' or '\' between elements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "types/Filesystem.h"

namespace scanner {

class ZipInputDir : public InputDir {
public:
    explicit ZipInputDir(fs::path archive);
    ~ZipInputDir() override;
    ZipInputDir(const ZipInputDir&) = delete;
    ZipInputDir& operator=(const ZipInputDir&) = delete;

    // The uncompressed size of the entry (its true 64-bit size); a size that its compressed
    // data cannot produce is refused before anyone allocates for it.
    std::int64_t readSize(const FilePath& name) override;
    // Inflates the entry into `dest`, which must be at least as long as the entry, checks its
    // CRC-32 and returns dest's length; the bytes after the entry's end are left as they were.
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    // The same, telling how it went instead of throwing: read whole, or the packed data unpack to
    // more bytes than the entry declares, or to fewer (`unpacked`: the bytes they gave), or the
    // entry cannot be read (missing, damaged, a checksum that does not match).
    enum class readOutcome { whole, runsLonger, endsShort, damaged };
    readOutcome readFileTold(const FilePath& name, ByteSpan dest, std::uint64_t& unpacked);
    bool fileExists(const FilePath& name) override;
    // Every entry that is not a folder, in archive order, in normal form with '/' separators.
    std::vector<fs::path> listFiles() override;

    fs::path path() const;
    bool isOpen() const;
    void close();
    // A new reader of the same archive with file handles and library state of its own, so that it
    // can read at the same time as this one on another thread. It shares this reader's directory
    // (read once, when this one was opened) unless the file has changed since; a closed reader
    // gives a reader that opens the archive anew.
    std::unique_ptr<ZipInputDir> reader() const;
    // Why the archive could not be opened (empty when it was), and the entry name that made it be
    // refused because it leaves the archive's root (empty when none did).
    std::string openFailure() const;
    std::string entryOutside() const;
    // Reads every entry and checks it; closes the directory and returns false at the first bad one.
    bool validate();
    // What the central directory says of an entry: its packed and unpacked sizes, and whether its
    // packed data can give that many bytes (deflate gives at most 1032 bytes a byte). False when
    // there is no such entry.
    struct entrySizes {
        std::uint64_t packed = 0;
        std::uint64_t unpacked = 0;
        bool plausible = false;
    };
    bool sizesOf(const FilePath& name, entrySizes& sizes);

    struct State;

private:
    ZipInputDir();
    std::unique_ptr<State> state_;
};

class ZipOutputDir : public OutputDir {
public:
    // Creates the missing folders of the archive's parent, then the new archive file beside it.
    ZipOutputDir(fs::path archive, int compressionLevel);
    // Finishes an unfinished archive, but abandons it when destroyed during stack unwinding or
    // after a failed write. Never throws.
    ~ZipOutputDir() override;
    ZipOutputDir(const ZipOutputDir&) = delete;
    ZipOutputDir& operator=(const ZipOutputDir&) = delete;

    // Adds one entry under the name's elements joined with '/'. After a failed write (a refused
    // name included) every later write fails and the archive is discarded instead of finished.
    void writeFile(const FilePath& name, ConstByteSpan data) override;
    // Drops what was written so far and starts a fresh, empty archive.
    void clear() override;
    // The archive's own path (not the file being written beside it).
    fs::path path() const override;

    bool isOpen() const;
    // Writes the central directory and puts the archive in place of the old one. After a failed
    // write it only discards the unfinished archive: that failure was raised already.
    void finish();
    // Discards the unfinished archive; the file at path() stays as it was.
    void abandon();

    struct State;

private:
    std::unique_ptr<State> state_;
    int uncaughtAtConstruction_;
};

} // namespace scanner
