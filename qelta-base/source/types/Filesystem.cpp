/*
 * Reads and writes files through directory objects backed by the disk, a folder, a stream, a
 * buffer or nothing. `FilePath` refuses text that names no file before a directory sees it, and
 * `RelativeDiskDir` resolves a name below its root and passes the result to a `DiskDir`. A disk
 * write goes to a locked sibling file, the "part", which is synced and then renamed over the
 * target, so that a reader finds the old content or the new. Further helpers copy and measure
 * directories, clear away parts left by ended processes and choose the error for a failed write.
 */
#include "types/Filesystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <mutex>
#include <ostream>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "platform/paths.h"
#include "platform/text.h"
#include "types/memoryStreams.h"
#include "types/verify.h"

namespace scanner {

namespace {

// The line numbers passed beside this name are literals too, so moving code within the file
// doesn't change them.
const char* const kFile = "..\\..\\source\\types\\Filesystem.cpp";

std::string errorText(int err)
{
    // `buffer` ends with this call, so the text is returned as a string of its own.
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not live in `buffer`.
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return text ? text : "";
}

// The folder part of a root: a root made from "dir/" normalises to "dir/.".
fs::path withoutDotElement(const fs::path& root)
{
    return root.filename() == "." ? root.parent_path() : root;
}

} // namespace

// ----- path kinds -----------------------------------------------------------------------------

bool isFilePath(const fs::path& p)
{
    // Judged by the text alone, without asking the disk: "a/b" is a file, while "a/", "a\", "a/."
    // and the empty path are not.
    const std::string s = platform::toForwardSlashes(p.native());
    if (s.empty() || s.back() == '/')
        return false;
    return fs::path(s).filename() != ".";
}

bool isDirectoryPath(const fs::path& p)
{
    // An empty path is neither a file nor a directory.
    return !p.empty() && !isFilePath(p);
}

bool isAbsolutePath(const fs::path& p)
{
    return !p.native().empty() && p.native()[0] == '/';
}

void requireFile::operator()(const fs::path& p) const
{
    QELTA_VERIFY(isFilePath(p), kFile, 33, "operator ()", "Path should be a file: %S (p.is_file())", p.native());
}

void requireDirectory::operator()(const fs::path& p) const
{
    QELTA_VERIFY(isDirectoryPath(p), kFile, 38, "operator ()", "Path should be a directory: %S (p.is_directory())",
                 p.native());
}

void requireAbsolute::operator()(const fs::path& p) const
{
    QELTA_VERIFY(isAbsolutePath(p), kFile, 43, "operator ()", "Path should be absolute: %S (p.is_absolute())",
                 p.native());
}

void requireRelative::operator()(const fs::path& p) const
{
    QELTA_VERIFY(!isAbsolutePath(p), kFile, 48, "operator ()", "Path should be relative: %S (p.is_relative())",
                 p.native());
}

FilePath::FilePath(fs::path p) : path_(std::move(p))
{
    requireFile()(path_);
}

// A null pointer becomes an empty path, which `requireFile` then refuses, so it ends in the same
// error as an empty name.
FilePath::FilePath(const char* p) : FilePath(fs::path(p ? p : "")) {}

FilePath::FilePath(const std::string& p) : FilePath(fs::path(p)) {}

FilePath::FilePath(const std::wstring& p) : FilePath(fs::path(platform::utf8FromWide(p))) {}

// Empty elements are dropped, so "/a//b\c" and "a/b/c" both give a, b, c. A "." or ".." stays as
// an element; nothing is resolved here.
std::vector<std::string> nameElements(const fs::path& name)
{
    std::vector<std::string> elements;
    const std::string s = platform::toForwardSlashes(name.native());
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('/', start);
        if (end == std::string::npos)
            end = s.size();
        if (end > start)
            elements.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return elements;
}

// ----- streams over whole files ----------------------------------------------------------------

namespace {

// A stream that owns the bytes it reads from; seeking works within them.
class ownedBytesStream : public std::istream {
public:
    // The base is built before the members, so it starts without a buffer, which leaves the stream
    // in a bad state; the `rdbuf` call in the body sets the buffer and clears that state.
    ownedBytesStream(std::unique_ptr<char[]> bytes, std::size_t size)
        : std::istream(nullptr), bytes_(std::move(bytes)), buffer_(bytes_.get(), size)
    {
        rdbuf(&buffer_);
    }

private:
    // Must stay declared before `buffer_`: members are built in this order, and `buffer_` is made
    // from the pointer held here.
    std::unique_ptr<char[]> bytes_;
    qelta::types::memoryInputBuffer buffer_;
};

std::int64_t checkedSize(InputDir& dir, const FilePath& name);

} // namespace

// General way for a directory to offer a stream: the whole file is read into memory, and the
// stream then owns that memory.
std::unique_ptr<std::istream> InputDir::openStream(const FilePath& name)
{
    // not zeroed first: the read fills what is used
    const std::size_t size = static_cast<std::size_t>(checkedSize(*this, name));
    std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
    const std::int64_t count = readFile(name, byteSpan(bytes.get(), static_cast<std::int64_t>(size)));
    // The file may change between the size query and the read. With a size of 100 and a count of
    // 60 the stream ends after 60 bytes, and a count outside 0 to 100 is clamped, so bytes that
    // were not filled or not allocated are never exposed.
    const std::size_t got = static_cast<std::size_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, std::int64_t(size))));
    return std::make_unique<ownedBytesStream>(std::move(bytes), got);
}

// ----- DiskDir --------------------------------------------------------------------------------

std::int64_t DiskDir::readSize(const FilePath& name)
{
    const fs::path& p = name.path();
    QELTA_VERIFY(isAbsolutePath(p), kFile, 286, "readSize", "Path should be absolute: %S (name.is_absolute())",
                 p.native());
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) {
        // `errno` is saved first, because building the message may change it.
        const int err = errno;
        QELTA_FAIL(kFile, 289, "readSize", "Cannot read file size from %S: %s", p.native(), errorText(err));
    }
    return static_cast<std::int64_t>(st.st_size);
}

std::unique_ptr<std::istream> DiskDir::openStream(const FilePath& name)
{
    // the size query makes the same checks and raises the same errors as a whole read; anything
    // but a regular file (a folder, a device) takes the whole read and its errors
    readSize(name);
    const fs::path& p = name.path();
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return InputDir::openStream(name);
    // A regular file is read on demand instead of being loaded whole. The error below names
    // "readFile", so a file that can't be opened reports the same as in a whole read.
    auto in = std::make_unique<std::ifstream>(p.c_str(), std::ios::in | std::ios::binary);
    if (!in->is_open()) {
        const int err = errno;
        QELTA_FAIL(kFile, 299, "readFile", "Cannot open file %S: %s", p.native(), errorText(err));
    }
    return in;
}

// Reads from the start of the file until `dest` is full or the file ends, so the result may be
// smaller than `dest`. An empty `dest` still opens the file, and so still reports one that can't
// be opened.
std::int64_t DiskDir::readFile(const FilePath& name, ByteSpan dest)
{
    const fs::path& p = name.path();
    QELTA_VERIFY(isAbsolutePath(p), kFile, 296, "readFile", "Path should be absolute: %S (name.is_absolute())",
                 p.native());
    FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) {
        const int err = errno;
        QELTA_FAIL(kFile, 299, "readFile", "Cannot open file %S: %s", p.native(), errorText(err));
    }
    ::posix_fadvise(::fileno(f), 0, 0, POSIX_FADV_SEQUENTIAL);
    size_t count = 0;
    if (dest.size() > 0)
        count = ::fread_unlocked(dest.data(), 1, static_cast<size_t>(dest.size()), f);
    // The error flag and `errno` are taken before `fclose`, which ends the stream and may
    // overwrite `errno`.
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed)
        QELTA_FAIL(kFile, 308, "readFile", "Cannot read file %S: %s", p.native(), errorText(err));
    return static_cast<std::int64_t>(count);
}

bool DiskDir::fileExists(const FilePath& name)
{
    const fs::path& p = name.path();
    QELTA_VERIFY(isAbsolutePath(p), kFile, 316, "fileExists", "Path should be absolute: %S (name.is_absolute())",
                 p.native());
    // True for anything that exists under the name, a folder included.
    return fs::exists(fs::status(p));
}

// There is no root folder to list, so `copyFiles` with this directory as its source copies
// nothing.
std::vector<fs::path> DiskDir::listFiles()
{
    return {};
}

void DiskDir::writeFile(const FilePath& name, ConstByteSpan data)
{
    const fs::path& p = name.path();
    QELTA_VERIFY(isAbsolutePath(p), kFile, 266, "writeFile", "Path should be absolute: %S (name.is_absolute())",
                 p.native());
    // The rename later replaces whatever has this name. For a symbolic link the target is
    // therefore the file it points to, and the link itself stays.
    const fs::path target = writeTarget(p);
    createParentDirectories(target);

    // The old file stays untouched until the new content is complete and on disk.
    fs::path sibling;
    // The part lies in the target's own folder, since `rename` can't move a file to another file
    // system.
    const int fd = createSiblingFile(target, sibling);
    if (fd < 0) {
        const int err = errno;
        throwWriteError(err, detail::verifyMessageAt(kFile, 272, "writeFile", "Cannot open file %S: %s", p.native(),
                                                     errorText(err)));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    int err = 0;
    const std::uint8_t* at = data.data();
    std::int64_t left = data.size();
    // `write` may take fewer bytes than offered, so the loop moves on by the count it returns. A
    // piece is at most 1 << 30 bytes: 2.5 GiB takes at least three calls. A result of 0 is treated
    // as a full disk, as repeating it might never end.
    while (left > 0 && err == 0) {
        const ssize_t n = ::write(fd, at, static_cast<size_t>(std::min<std::int64_t>(left, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : ENOSPC;
        else {
            at += n;
            left -= n;
        }
    }
    // The descriptor holds the part's lock: it is closed only once the part is in place or gone.
    if (err == 0)
        err = replaceWithSibling(sibling, target);
    else
        ::unlink(sibling.c_str());
    ::close(fd);
    // By now the part has been renamed or unlinked. The message names the path the caller gave,
    // even when a link led to another target.
    if (err != 0)
        throwWriteError(err, detail::verifyMessageAt(kFile, 280, "writeFile", "Cannot write file %S: %s", p.native(),
                                                     errorText(err)));
}

// ----- RelativeDiskDir ------------------------------------------------------------------------

RelativeDiskDir::RelativeDiskDir(const fs::path& root) : path_(root.lexically_normal())
{
    QELTA_VERIFY(isAbsolutePath(path_), kFile, 337, "RelativeDiskDir", "Path should be absolute: %S (path_.is_absolute())",
                 path_.native());
}

// The root without a closing "." element: "/data/." gives "/data", so joined names and relative
// listings carry no stray dot.
fs::path RelativeDiskDir::folder() const
{
    return withoutDotElement(path_);
}

// Turns a name into a path below the root, or raises an error that carries the given function and
// line. With the root "/data", "\sub\a.txt" becomes "/data/sub/a.txt" and "C:x" becomes
// "/data/C:x", while "C:\x" and "../x" are refused.
fs::path RelativeDiskDir::fullPath(const FilePath& name, const char* function, int line) const
{
    // Only a name with a drive and a root is absolute; one with a leading separator alone or a
    // drive without a root is taken below the root, and can never climb above it.
    const std::string& s = name.string();
    QELTA_VERIFY(!platform::hasDriveAndRoot(s), kFile, line, function, "Path should be relative: %S (name.is_relative())",
                 s);
    std::string normal;
    QELTA_VERIFY(platform::normaliseBelowRoot(s, normal), kFile, line, function,
                 "Path should stay below the root: %S (name.is_below_root())", s);
    // A name such as "a/.." resolves to the root itself and leaves `normal` empty. The added "."
    // makes `requireFile` refuse it, so the folder is never taken for a file.
    const fs::path full = normal.empty() ? path_ / "." : folder() / normal;
    requireFile()(full);
    return full;
}

std::int64_t RelativeDiskDir::readSize(const FilePath& name)
{
    return disk_.readSize(fullPath(name, "readSize", 349));
}

std::int64_t RelativeDiskDir::readFile(const FilePath& name, ByteSpan dest)
{
    return disk_.readFile(fullPath(name, "readFile", 355), dest);
}

bool RelativeDiskDir::fileExists(const FilePath& name)
{
    return disk_.fileExists(fullPath(name, "fileExists", 361));
}

void RelativeDiskDir::writeFile(const FilePath& name, ConstByteSpan data)
{
    disk_.writeFile(fullPath(name, "writeFile", 343), data);
}

// Names come back relative to the root, in whatever order the folder yields them. A root that
// doesn't exist gives an empty list and not an error.
std::vector<fs::path> RelativeDiskDir::listFiles()
{
    const fs::path root = folder();
    std::vector<fs::path> names;
    if (!fs::exists(fs::status(root)))
        return names;
    // `status` follows links, so a link to a regular file is listed too; folders themselves are
    // not.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
        if (fs::is_regular_file(it->status()))
            names.push_back(it->path().lexically_relative(root));
    return names;
}

// Removes the root with its content and makes it anew, so it exists and is empty afterwards.
// `create_directory` makes one level only: the parent must be there.
void RelativeDiskDir::clear()
{
    const fs::path root = folder();
    fs::remove_all(root);
    fs::create_directory(root);
}

// ----- EmptyDir -------------------------------------------------------------------------------

std::int64_t EmptyDir::readSize(const FilePath& name)
{
    // Even a size query raises here, unlike `NonexistentAsEmptyInputDir`, which reports a missing
    // file as 0 bytes.
    QELTA_FAIL(kFile, 149, "readSize", "File %S doesn't exist", name.string());
}

std::int64_t EmptyDir::readFile(const FilePath& name, ByteSpan)
{
    QELTA_FAIL(kFile, 154, "readFile", "File %S doesn't exist", name.string());
}

// ----- single-file directories ----------------------------------------------------------------

namespace {

// A directory without a name of its own answers to whatever is asked. Otherwise the elements are
// compared, so "a\b" matches "a/b"; case counts.
bool nameMatches(const fs::path& own, const fs::path& asked)
{
    return own.empty() || nameElements(own) == nameElements(asked);
}

// An unnamed directory accepts reads under every name but lists none, so `copyFiles` takes nothing
// from it.
std::vector<fs::path> ownName(const fs::path& own)
{
    if (own.empty())
        return {};
    return {own};
}

} // namespace

// Holds a reference to the stream, which must outlive this object.
StreamInputDir::StreamInputDir(std::istream& stream, fs::path name) : stream_(stream), name_(std::move(name)) {}

bool StreamInputDir::fileExists(const FilePath& name)
{
    return nameMatches(name_, name.path());
}

std::vector<fs::path> StreamInputDir::listFiles()
{
    return ownName(name_);
}

std::int64_t StreamInputDir::readSize(const FilePath& name)
{
    QELTA_VERIFY(fileExists(name), kFile, 181, "readSize", "fileExists(name)");
    // A read that ran into the end leaves the stream failed; its position is still valid.
    if (!stream_.bad())
        stream_.clear();
    // Measures by seeking to the end and then returns to the old position, so a size query doesn't
    // disturb reading. The result is the end position of the whole stream, not what is left to
    // read.
    const std::istream::pos_type here = stream_.tellg();
    stream_.seekg(0, std::ios::end);
    const std::istream::pos_type size = stream_.tellg();
    stream_.seekg(here);
    // A stream that can't seek reports -1 for its position. Both values are checked, so that -1
    // never goes out as a size.
    QELTA_VERIFY(here != std::istream::pos_type(-1) && size != std::istream::pos_type(-1), kFile, 181, "readSize",
                 "Cannot measure the stream of %S (stream.seekable())", name.string());
    return static_cast<std::int64_t>(size);
}

std::int64_t StreamInputDir::readFile(const FilePath& name, ByteSpan dest)
{
    QELTA_VERIFY(fileExists(name), kFile, 192, "readFile", "fileExists(name)");
    if (dest.empty())
        return 0;
    if (!stream_.bad())
        stream_.clear();
    // Reading goes on from where the stream stands, without a rewind: successive calls deliver
    // successive bytes, and 0 once the end is reached.
    stream_.read(reinterpret_cast<char*>(dest.data()), static_cast<std::streamsize>(dest.size()));
    return static_cast<std::int64_t>(stream_.gcount());
}

BufferInputDir::BufferInputDir(ConstByteSpan buffer, fs::path name) : buffer_(buffer), name_(std::move(name)) {}

bool BufferInputDir::fileExists(const FilePath& name)
{
    return nameMatches(name_, name.path());
}

std::vector<fs::path> BufferInputDir::listFiles()
{
    return ownName(name_);
}

std::int64_t BufferInputDir::readSize(const FilePath& name)
{
    QELTA_VERIFY(fileExists(name), kFile, 230, "readSize", "fileExists(name)");
    return buffer_.size();
}

std::int64_t BufferInputDir::readFile(const FilePath& name, ByteSpan dest)
{
    QELTA_VERIFY(fileExists(name), kFile, 236, "readFile", "fileExists(name)");
    // Copies no more than either side holds: a 10-byte buffer read into 4 bytes gives its first 4
    // and returns 4. `memcpy` is skipped at 0, where a pointer might be null.
    const std::int64_t count = std::min(dest.size(), buffer_.size());
    if (count > 0)
        std::memcpy(dest.data(), buffer_.data(), static_cast<size_t>(count));
    return count;
}

// The name is ignored and the bytes are appended, so several files written here run together in
// the stream.
void StreamOutputDir::writeFile(const FilePath&, ConstByteSpan data)
{
    if (!data.empty())
        stream_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void BufferOutputDir::writeFile(const FilePath&, ConstByteSpan data)
{
    // Replaces the content, so the buffer holds the last file written, whatever its name.
    content_.assign(data.begin(), data.end());
}

// A missing file has size 0 here and reads as 0 bytes, so `readFileBytes` gives an empty result
// for it instead of an error.
std::int64_t NonexistentAsEmptyInputDir::readSize(const FilePath& name)
{
    return inner_->fileExists(name) ? inner_->readSize(name) : 0;
}

std::int64_t NonexistentAsEmptyInputDir::readFile(const FilePath& name, ByteSpan dest)
{
    return inner_->fileExists(name) ? inner_->readFile(name, dest) : 0;
}

// ----- utilities ------------------------------------------------------------------------------

namespace {

// Callers convert the size to an unsigned type for allocation, where -1 would become a huge
// number; a negative size is therefore refused first.
std::int64_t checkedSize(InputDir& dir, const FilePath& name)
{
    const std::int64_t size = dir.readSize(name);
    QELTA_VERIFY(size >= 0, kFile, 0, "readSize", "File %S reports a negative size (size >= 0)", name.string());
    return size;
}

} // namespace

Bytes readFileBytes(InputDir& dir, const FilePath& name)
{
    Bytes bytes(static_cast<size_t>(checkedSize(dir, name)));
    const std::int64_t count = dir.readFile(name, byteSpan(bytes));
    // Cut to what was really read, in case the file shrank after its size was taken: 100 bytes
    // announced and 60 read leave 60.
    bytes.resize(static_cast<size_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, bytes.size()))));
    return bytes;
}

std::string readFileString(InputDir& dir, const FilePath& name)
{
    std::string bytes(static_cast<size_t>(checkedSize(dir, name)), '\0');
    const std::int64_t count = dir.readFile(name, byteSpan(bytes));
    bytes.resize(static_cast<size_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, bytes.size()))));
    return bytes;
}

void copyFiles(InputDir& source, OutputDir& destination)
{
    // The names are collected before the first write, so files that appear during the copy don't
    // extend the loop. Folders must be created by the destination's own `writeFile`, as only files
    // are handed over.
    const std::vector<fs::path> names = source.listFiles();
    Bytes buffer;
    for (const fs::path& n : names) {
        const FilePath name(n);
        // One buffer serves the whole loop, so its memory is reused from file to file.
        buffer.resize(static_cast<size_t>(checkedSize(source, name)));
        source.readFile(name, byteSpan(buffer));
        destination.writeFile(name, constByteSpan(buffer));
    }
}

void saveToStream(const document::Binary& document, std::ostream& stream, const fs::path& path)
{
    StreamOutputDir dir(stream);
    // The document gets the last element alone: "out/a.xml" is saved as "a.xml".
    document.save(dir, path.filename());
}

void saveToDisk(const document::Binary& document, const fs::path& absolutePath)
{
    DiskDir dir;
    // The whole path serves as the name, and `DiskDir` refuses it unless it is absolute.
    document.save(dir, absolutePath);
}

void createParentDirectories(const fs::path& path)
{
    const fs::path parent = path.parent_path();
    // A bare file name has no parent, and there is nothing to create for it.
    if (!parent.empty())
        fs::create_directories(parent);
}

// Adds up the lengths of the regular files at every depth. Unlike `listFiles`, it raises an error
// when the folder doesn't exist.
std::uint64_t directorySize(const RelativeDiskDir& dir)
{
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(dir.folder()), end; it != end; ++it)
        if (fs::is_regular_file(it->status()))
            total += fs::file_size(it->path());
    return total;
}

bool isDiskFull(int err)
{
    // An exhausted quota (EDQUOT) counts as a full disk too: either way the write fails for lack
    // of space.
    return err == ENOSPC || err == EDQUOT;
}

// Never returns. Lack of space gets an error type of its own, so that a caller can tell it from
// other write failures.
void throwWriteError(int err, std::string message)
{
    if (isDiskFull(err))
        throw DiskFullError(std::move(message));
    throwVerifyError(std::move(message));
}

namespace {

// A part is created and locked under this lock, and a part is judged stale under it too, so that
// no part of this process is ever seen between its creation and its lock.
std::mutex partCreation;

// The start of the name of every part of `target`: ".<name>.part-". A short prefix of the name
// keeps the parts' names within the folder's limits.
std::string partPrefix(const fs::path& target)
{
    // "scan.xml" gives ".scan.xml.part-". Two long names with the same first 64 bytes share a
    // prefix, but their parts still differ by process and number.
    return "." + target.filename().native().substr(0, 64) + ".part-";
}

// The process named in a part's name "<prefix><process>-<n>"; 0 when the name is no such part.
pid_t partProcess(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    // ".scan.xml.part-1234-7" leaves "1234-7": the dash is at 4 and the result is 1234. Both sides
    // of the dash must be non-empty and all digits, so "12a-7" and "1234-" give 0.
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size())
        return 0;
    if (rest.find_first_not_of("0123456789") != dash || rest.find_first_not_of("0123456789", dash + 1) != std::string::npos)
        return 0;
    // Nine digits are at most 999999999, which fits the type, so the conversion below can't
    // overflow.
    if (dash > 9)
        return 0; // more digits than a process number has
    return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

// Signal 0 sends nothing and only tests for the process. Only ESRCH proves that it is gone; EPERM
// means that it runs under another user.
bool processEnded(pid_t process)
{
    return ::kill(process, 0) != 0 && errno == ESRCH;
}

} // namespace

// Looks through the target's folder for parts of this target and deletes those whose writer is
// gone. A part goes only if its lock is free, its process has ended or is this one, and its name
// still leads to the file that was opened. Returns the number removed; a folder that can't be
// opened gives 0.
int removeStaleParts(const fs::path& target)
{
    const fs::path folder = target.parent_path();
    const std::string prefix = partPrefix(target);
    DIR* listing = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!listing)
        return 0;
    // Later calls work relative to the open folder, so they keep to it even if it is renamed
    // meanwhile.
    const int at = ::dirfd(listing);
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // A result of 0 also covers a part named with process 0, which `kill` would take for the
        // caller's whole process group.
        const pid_t process = partProcess(name, prefix);
        if (process <= 0)
            continue;
        // Opened for writing: where locks are kept by the file server, only such a descriptor can
        // take one.
        const int fd = ::openat(at, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        // A link fails to open because of O_NOFOLLOW and is passed over. O_NONBLOCK keeps the open
        // from waiting on something like a pipe, which the S_ISREG test then leaves out.
        if (fd < 0)
            continue;
        // `opened` describes the file behind the descriptor, `named` what the name leads to now.
        // Equal inode and device numbers show that the name hasn't passed to another file since
        // the open.
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) {
            std::lock_guard<std::mutex> creating(partCreation);
            // Held by a writer, in this process or another: left alone. A part without a holder
            // whose process still runs is left too, as it may be between its creation and its lock.
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && (process == ::getpid() || processEnded(process)) &&
                ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
                named.st_dev == opened.st_dev && ::unlinkat(at, name.c_str(), 0) == 0)
                ++removed;
        }
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

// Returns an open, locked descriptor that the caller must close, and puts the part's path in
// `sibling`. On failure the result is negative and `errno` tells why.
int createSiblingFile(const fs::path& target, fs::path& sibling)
{
    // Shared by the threads of this process, while the process number keeps other processes apart.
    static std::atomic<unsigned> counter{0};
    removeStaleParts(target);
    const fs::path folder = target.parent_path();
    // A taken name, perhaps left by an earlier process with the same number, leads to another try
    // with the next counter value. Other errors return at once, as a new name wouldn't help.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string leaf = partPrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        sibling = folder.empty() ? fs::path(leaf) : folder / leaf;
        std::lock_guard<std::mutex> creating(partCreation);
        // O_EXCL: two writers of the same target never share a sibling.
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Waits only for a removal in another process that is looking at this part. Where the
            // file system keeps no locks the part goes unlocked; no part is then taken for stale
            // either, since none can be locked.
            while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
            }
            return fd;
        }
        if (errno != EEXIST)
            return fd;
    }
    // Set anew, because the caller takes the reason for the failure from `errno`.
    errno = EEXIST;
    return -1;
}

// Returns 0 or an errno value. On success the part has become the target; on failure it is
// unlinked and the target keeps its old content.
int replaceWithSibling(const fs::path& sibling, const fs::path& target)
{
    int err = 0;
    // Closing this second descriptor doesn't release the writer's lock, as `flock` ties a lock to
    // the open file it was taken through.
    const int fd = ::open(sibling.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
    } else {
        struct stat old;
        // An existing target passes its permissions on to the new file; 07777 strips the file
        // type, so 0100644 becomes 0644. A new target keeps the mode from its creation.
        if (::stat(target.c_str(), &old) == 0)
            ::fchmod(fd, old.st_mode & 07777);
        // Must come before the rename: otherwise a crash could leave the target's name on content
        // that never reached the disk.
        if (::fsync(fd) != 0)
            err = errno;
        ::close(fd);
    }
    if (err == 0 && ::rename(sibling.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0)
        ::unlink(sibling.c_str());
    return err;
}

// Returns the path a symbolic link holds, and the name itself when it is no link, doesn't exist or
// can't be read. Errors go to `ec`, so these queries don't throw.
fs::path writeTarget(const fs::path& name)
{
    boost::system::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(name, ec)))
        return name;
    fs::path link = fs::read_symlink(name, ec);
    if (ec)
        return name;
    // A relative link counts from the folder it lies in: "/a/link" holding "../b/x" gives
    // "/a/../b/x".
    return link.is_absolute() ? link : name.parent_path() / link;
}

std::shared_ptr<DiskDir> sharedDiskDir()
{
    // Made at the first call; the language runs this initialisation once even when several threads
    // arrive together.
    static const std::shared_ptr<DiskDir> instance = std::make_shared<DiskDir>();
    return instance;
}

std::shared_ptr<EmptyDir> sharedEmptyDir()
{
    static const std::shared_ptr<EmptyDir> instance = std::make_shared<EmptyDir>();
    return instance;
}

// Gives the folder around a file: "/data/scan.xml" leads to a directory rooted at "/data/". A path
// that ends in "." already is the folder and becomes the root itself.
std::shared_ptr<RelativeDiskDir> containingDir(const fs::path& path)
{
    if (path.filename() == ".")
        return std::make_shared<RelativeDiskDir>(path);
    // The folder that holds the file; a bare file name has none and is refused as relative.
    std::string parent = path.parent_path().native();
    if (parent.empty())
        parent = ".";
    // The closing '/' marks the text as a folder. The root "/" already ends in one and isn't
    // doubled.
    if (parent.back() != '/')
        parent += '/';
    return std::make_shared<RelativeDiskDir>(fs::path(parent));
}

} // namespace scanner
