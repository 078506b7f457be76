// One small abstraction of a directory of named files, so that the same load and save code
// works on a folder on disk, inside a zip archive, on one stream or on a block of memory.
// Every failed check and every failed file operation raises scanner::VerifyError; errors of
// the file-system library (status queries, tree walks, creating folders) pass through as
// boost::filesystem::filesystem_error.
//
// Names: a name given to a directory is a FilePath (checked to name a file). Names that come
// from archives and documents may use '\' or '/' between their elements. An absolute path
// starts with '/'; where a name must stay below a root, a name with a drive letter ("C:\") or a
// leading '\' is refused as absolute too.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "types/Document.h"
#include "types/Span.h"
#include "types/verify.h"

namespace scanner {

namespace fs = boost::filesystem;

// Purely textual tests of a path; none of them looks at the disk. '\' counts as a separator.
bool isFilePath(const fs::path& p);      // not empty, and not ending in a separator or "."
bool isDirectoryPath(const fs::path& p); // not empty, and ending in a separator or "."
bool isAbsolutePath(const fs::path& p);  // leading '/'

// The four checked path kinds; each raises scanner::VerifyError when its condition fails.
struct requireFile {
    void operator()(const fs::path& p) const;
};
struct requireDirectory {
    void operator()(const fs::path& p) const;
};
struct requireAbsolute {
    void operator()(const fs::path& p) const;
};
struct requireRelative {
    void operator()(const fs::path& p) const;
};

// A path checked on construction to name a file ("Path should be a file: ..." otherwise).
class FilePath {
public:
    FilePath(fs::path p);
    FilePath(const char* p);
    FilePath(const std::string& p);
    FilePath(const std::wstring& p); // converted from UTF-32 to UTF-8

    const fs::path& path() const { return path_; }
    operator const fs::path&() const { return path_; }
    // The name as given, UTF-8.
    const std::string& string() const { return path_.native(); }

private:
    fs::path path_;
};

// The elements of a name, split at '/' and '\', empty elements dropped.
std::vector<std::string> nameElements(const fs::path& name);

class InputDir {
public:
    virtual ~InputDir() = default;
    virtual std::int64_t readSize(const FilePath& name) = 0;
    // Reads at most `dest.size()` bytes from the start of the file (a stream: from its current
    // position) and returns how many were read; the rest of `dest` is left as it was.
    virtual std::int64_t readFile(const FilePath& name, ByteSpan dest) = 0;
    virtual bool fileExists(const FilePath& name) = 0;
    // Names usable with this directory's operations; empty when it cannot enumerate.
    virtual std::vector<fs::path> listFiles() = 0;
    // A seekable stream over the whole file, for readers that parse as they go. By default the
    // file is read whole (with readFileBytes' errors) and the stream owns the bytes; a directory
    // on disk streams from the file itself, so a large file is never held in memory at once.
    virtual std::unique_ptr<std::istream> openStream(const FilePath& name);
};

class OutputDir {
public:
    virtual ~OutputDir() = default;
    // Creates or replaces the named file with exactly the bytes of `data`.
    virtual void writeFile(const FilePath& name, ConstByteSpan data) = 0;
    virtual void clear() = 0;
    // Where on disk the directory writes; empty for kinds without such a place.
    virtual fs::path path() const { return fs::path(); }
};

class Dir : public InputDir, public OutputDir {
};

// Names are absolute paths. A file is replaced only once its new content is complete on disk:
// the bytes go to a new file beside it, which is then renamed over it.
class DiskDir : public Dir {
public:
    std::int64_t readSize(const FilePath& name) override;
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    bool fileExists(const FilePath& name) override;
    std::vector<fs::path> listFiles() override; // always empty
    std::unique_ptr<std::istream> openStream(const FilePath& name) override;
    void writeFile(const FilePath& name, ConstByteSpan data) override;
    void clear() override {}
};

// Names are relative to an absolute root. A name that is absolute, or that climbs above the
// root once "." and ".." are resolved, is refused, so a name from an archive or a document can
// never reach a file outside the root.
class RelativeDiskDir : public Dir {
public:
    explicit RelativeDiskDir(const fs::path& root);

    std::int64_t readSize(const FilePath& name) override;
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    bool fileExists(const FilePath& name) override;
    // Regular files below the root, depth first, relative to the root with '/' separators;
    // empty when the root does not exist.
    std::vector<fs::path> listFiles() override;
    void writeFile(const FilePath& name, ConstByteSpan data) override;
    // Removes the root with everything below it and creates it again empty.
    void clear() override;
    fs::path path() const override { return path_; }

    // The root as a folder path without a final "." element.
    fs::path folder() const;

private:
    fs::path fullPath(const FilePath& name, const char* function, int line) const;

    fs::path path_;
    DiskDir disk_;
};

// Holds nothing: reads fail with "File %S doesn't exist", writes are discarded.
class EmptyDir : public Dir {
public:
    std::int64_t readSize(const FilePath& name) override;
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    bool fileExists(const FilePath& name) override { return false; }
    std::vector<fs::path> listFiles() override { return {}; }
    void writeFile(const FilePath& name, ConstByteSpan data) override {}
    void clear() override {}
};

// One file on a borrowed stream; an empty name accepts every name. Reads never rewind.
class StreamInputDir : public InputDir {
public:
    StreamInputDir(std::istream& stream, fs::path name);
    std::int64_t readSize(const FilePath& name) override;
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    bool fileExists(const FilePath& name) override;
    std::vector<fs::path> listFiles() override;

private:
    std::istream& stream_;
    fs::path name_;
};

// One file in borrowed memory; an empty name accepts every name.
class BufferInputDir : public InputDir {
public:
    BufferInputDir(ConstByteSpan buffer, fs::path name);
    std::int64_t readSize(const FilePath& name) override;
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    bool fileExists(const FilePath& name) override;
    std::vector<fs::path> listFiles() override;

private:
    ConstByteSpan buffer_;
    fs::path name_;
};

// Appends every file written to a borrowed stream, whatever its name.
class StreamOutputDir : public OutputDir {
public:
    explicit StreamOutputDir(std::ostream& stream) : stream_(stream) {}
    void writeFile(const FilePath& name, ConstByteSpan data) override;
    void clear() override {}

private:
    std::ostream& stream_;
};

// Keeps the last file written, whatever its name.
class BufferOutputDir : public OutputDir {
public:
    void writeFile(const FilePath& name, ConstByteSpan data) override;
    void clear() override { content_.clear(); }
    ConstByteSpan data() const { return constByteSpan(content_); }

private:
    Bytes content_;
};

// Every name exists; a name the inner directory lacks reads as an empty file.
class NonexistentAsEmptyInputDir : public InputDir {
public:
    explicit NonexistentAsEmptyInputDir(std::shared_ptr<InputDir> inner) : inner_(std::move(inner)) {}
    std::int64_t readSize(const FilePath& name) override;
    std::int64_t readFile(const FilePath& name, ByteSpan dest) override;
    bool fileExists(const FilePath&) override { return true; }
    std::vector<fs::path> listFiles() override { return inner_->listFiles(); }

private:
    std::shared_ptr<InputDir> inner_;
};

// One named file of a directory.
class InputFile {
public:
    InputFile(std::shared_ptr<InputDir> dir, fs::path name) : dir_(std::move(dir)), name_(std::move(name)) {}
    bool exists() const { return dir_->fileExists(name_); }
    std::int64_t size() const { return dir_->readSize(name_); }
    std::int64_t read(ByteSpan dest) const { return dir_->readFile(name_, dest); }
    const fs::path& name() const { return name_; }

private:
    std::shared_ptr<InputDir> dir_;
    fs::path name_;
};

class OutputFile {
public:
    OutputFile(std::shared_ptr<OutputDir> dir, fs::path name) : dir_(std::move(dir)), name_(std::move(name)) {}
    void write(ConstByteSpan data) const { dir_->writeFile(name_, data); }
    const fs::path& name() const { return name_; }

private:
    std::shared_ptr<OutputDir> dir_;
    fs::path name_;
};

// The whole file, read straight into the result.
Bytes readFileBytes(InputDir& dir, const FilePath& name);
std::string readFileString(InputDir& dir, const FilePath& name);

// Copies every listed file of `source` into `destination`, in listing order, through one
// reused buffer. A failure stops the copy; the files written before it stay.
void copyFiles(InputDir& source, OutputDir& destination);

void saveToStream(const document::Binary& document, std::ostream& stream, const fs::path& path);
void saveToDisk(const document::Binary& document, const fs::path& absolutePath);

// Creates the parent folder of `path` with all missing ancestors.
void createParentDirectories(const fs::path& path);

// A write that failed because the disk, or the user's share of it, is full (ENOSPC, EDQUOT).
// The message is that of the failed check; the caller can tell the user what happened in
// plain words. Nothing was replaced.
class DiskFullError : public VerifyError {
public:
    using VerifyError::VerifyError;
};
// Whether a write's errno means that the disk is full.
bool isDiskFull(int err);
// Throws DiskFullError when `err` means a full disk, scanner::VerifyError otherwise.
[[noreturn]] void throwWriteError(int err, std::string message);

// Replacing a file safely: the new content is written to a fresh file beside the target, the
// hidden ".<name>.part-<process>-<n>", and renamed over the target only once it is complete and
// on disk, so a failed write never destroys the file it replaces.
// `createSiblingFile` first removes the parts of the same target that writers which ended
// part-way left behind (see removeStaleParts), then creates the new part (unique, empty) and
// returns its open descriptor, or -1 with errno set. The part stays locked while that descriptor
// is open: the writer keeps it open until the part is renamed or removed. `replaceWithSibling`
// flushes the part to disk, gives it the mode of the file it replaces and renames it over the
// target; it returns 0 or the errno of the failed step (the part is then removed).
int createSiblingFile(const fs::path& target, fs::path& sibling);
int replaceWithSibling(const fs::path& sibling, const fs::path& target);
// Removes the parts of `target` that nobody writes any more: those no process holds locked and
// whose process has ended (or is this one). A part that a live writer holds, here or in another
// process, is never touched. Returns how many were removed.
int removeStaleParts(const fs::path& target);
// Where a write of `name` really lands: a symbolic link is written through, not replaced.
fs::path writeTarget(const fs::path& name);

// Total size of the regular files below the root; a missing root raises.
std::uint64_t directorySize(const RelativeDiskDir& dir);

std::shared_ptr<DiskDir> sharedDiskDir();
std::shared_ptr<EmptyDir> sharedEmptyDir();

// A directory rooted at the folder that holds the named file (or at the folder itself for a
// path ending in a separator); the path must be absolute.
std::shared_ptr<RelativeDiskDir> containingDir(const fs::path& path);

} // namespace scanner
