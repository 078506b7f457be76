#include "algorithms/ZipDir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "platform/paths.h"
#include "types/textCodecs.h"

namespace scanner {

namespace {

const char* const kFile = "..\\..\\source\\algorithms\\ZipDir.cpp";

// minizip reports plain codes; the codes below extend them for the failures found here.
enum : int {
    kFileNotFound = -200,
    kBufferTooSmall = -201,
    kUnsupportedMethod = -202,
    kUnsupportedEncryption = -203,
    kSizeMismatch = -204,
    kImplausibleSize = -205,
    kUnsafeName = -206,
    kCreateFailed = -207,
    kReplaceFailed = -208,
    kDamagedByEarlierWrite = -209,
    kNotOpen = -210,
    kOpenFailed = -211,
    kRunsLonger = -212,
};

std::string errorString(int code, int err = 0)
{
    std::string text;
    switch (code) {
    case UNZ_ERRNO: text = "file read/write failed"; break;
    case UNZ_PARAMERROR: text = "invalid parameter"; break;
    case UNZ_BADZIPFILE: text = "invalid header or archive is corrupted"; break;
    case UNZ_INTERNALERROR: text = "internal error"; break;
    case UNZ_CRCERROR: text = "CRC-32 check failed"; break;
    case kFileNotFound: text = "file not found"; break;
    case kBufferTooSmall: text = "buffer too small"; break;
    case kUnsupportedMethod: text = "unsupported method"; break;
    case kUnsupportedEncryption: text = "unsupported encryption"; break;
    case kSizeMismatch: text = "decompressed size does not match the header"; break;
    case kRunsLonger: text = "decompressed data run longer than the header says"; break;
    case kImplausibleSize: text = "declared size cannot come from the compressed data"; break;
    case kUnsafeName: text = "entry name is absolute or leaves the archive root"; break;
    case kCreateFailed: text = "file create failed"; break;
    case kReplaceFailed: text = "file rename failed"; break;
    case kDamagedByEarlierWrite: text = "archive is incomplete after an earlier failed write"; break;
    case kNotOpen: text = "invalid parameter"; break;
    case kOpenFailed: text = "failed to open file or not a ZIP archive"; break;
    default: text = "undefined error"; break;
    }
    if (err != 0) {
        char buffer[256];
        text += ": ";
        text += strerror_r(err, buffer, sizeof buffer);
    }
    return text;
}

// Deflate cannot expand one compressed byte into more than 1032 bytes; a stored entry is as
// long as its data. A declared size outside these bounds is a lie, and refusing it keeps a
// crafted header from making a reader allocate more than the archive could ever hold.
bool plausibleSizes(std::uint64_t compressed, std::uint64_t uncompressed, int method, std::uint64_t archiveSize)
{
    if (compressed > archiveSize)
        return false;
    if (method == 0)
        return uncompressed == compressed;
    return uncompressed <= compressed * 1032 + 1024;
}

std::uint64_t littleEndian64(const unsigned char* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// A size of 0xFFFFFFFF in the central directory stands for the 64-bit value in the entry's
// ZIP64 extra field (id 1: uncompressed size, then compressed size, each present only when
// its 32-bit field is 0xFFFFFFFF).
void readZip64Sizes(const unsigned char* extra, size_t length, unz_file_info64& info)
{
    const std::uint64_t escape = 0xFFFFFFFFu;
    if (info.uncompressed_size != escape && info.compressed_size != escape)
        return;
    size_t at = 0;
    while (at + 4 <= length) {
        const unsigned id = extra[at] | (extra[at + 1] << 8);
        const size_t size = extra[at + 2] | (extra[at + 3] << 8);
        const unsigned char* data = extra + at + 4;
        if (at + 4 + size > length)
            return;
        if (id == 1) {
            size_t pos = 0;
            if (info.uncompressed_size == escape && pos + 8 <= size) {
                info.uncompressed_size = littleEndian64(data + pos);
                pos += 8;
            }
            if (info.compressed_size == escape && pos + 8 <= size)
                info.compressed_size = littleEndian64(data + pos);
            return;
        }
        at += 4 + size;
    }
}

// True for a name that would land outside a root if it became a file below it.
bool unsafeName(const std::string& name)
{
    if (name.find('\0') != std::string::npos)
        return true;
    std::string normal;
    return !platform::normaliseRelativeName(name, normal);
}

std::string asciiLower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A name's elements joined with '/', the form entries are stored in (the writer's conversion
// also checks the UTF-8; a lookup of a name that is not UTF-8 simply finds nothing).
std::string storedForm(const fs::path& name)
{
    std::string result;
    for (const std::string& e : nameElements(name)) {
        if (!result.empty())
            result += '/';
        result += e;
    }
    return result;
}

} // namespace

// ----- reader ---------------------------------------------------------------------------------

struct ZipInputDir::State {
    struct Entry {
        std::string name; // as stored
        unz64_file_pos position{};
        std::uint64_t compressed = 0;
        std::uint64_t uncompressed = 0;
        std::uint32_t crc = 0;
        int method = 0;
        std::uint32_t flag = 0;
        bool folder = false;
    };
    // What the central directory says, read once per archive and never changed after: the readers
    // made by reader() share it, each with its own handles.
    struct Catalogue {
        std::uint64_t archiveSize = 0;
        struct timespec modified {};
        std::vector<Entry> entries;
        // (ASCII-lowered name, entry index), sorted; each entry is keyed by its stored name and by
        // its normal form, so the names listFiles gives find their entries again.
        std::vector<std::pair<std::string, std::int64_t>> lookup;
    };

    unzFile archive_ = nullptr;
    std::FILE* raw = nullptr; // the entries' data is read through this handle
    bool closed = true;
    std::uint32_t flags_ = 0;
    fs::path path_;
    std::shared_ptr<const Catalogue> catalogue = std::make_shared<const Catalogue>();
    std::string failure; // why the archive could not be opened
    bool namesOutside = false;
    std::string unsafeEntry; // the first name that leaves the archive's root

    ~State() { release(); }
    void release()
    {
        if (archive_)
            unzClose(archive_);
        archive_ = nullptr;
        if (raw)
            std::fclose(raw);
        raw = nullptr;
    }

    const std::vector<Entry>& entries() const { return catalogue->entries; }
    std::uint64_t archiveSize() const { return catalogue->archiveSize; }

    void init();
    // Opens the handles only, taking the directory another reader read from the same file; reads
    // the directory anew when the file has changed since.
    void initSharing(const std::shared_ptr<const Catalogue>& shared);
    void openHandles(struct stat& st);
    std::int64_t locate(const fs::path& name);
    std::int64_t find(const std::string& key) const;
    void read(const fs::path& name, std::uint8_t* buffer, std::int64_t size);
    int extract(std::int64_t index, std::uint8_t* buffer, std::int64_t size);
    // the bytes the last inflated entry gave (up to its declared size)
    std::uint64_t lastUnpacked = 0;
    int copyStored(const Entry& e, std::uint8_t* buffer, std::uint32_t& crc);
    int inflateEntry(const Entry& e, std::uint8_t* buffer, std::uint32_t& crc);
    static std::uint32_t crc32Of(const std::uint8_t* data, std::uint64_t size);
    static std::uint32_t crc32Continued(std::uint32_t crc, const std::uint8_t* data, std::uint64_t size);
    void end();

    [[noreturn]] void failInit(int code, int err = 0)
    {
        release();
        catalogue = std::make_shared<const Catalogue>();
        failure = errorString(code, err);
        QELTA_FAIL(kFile, 173, "init", "Cannot create archive %S, %s (%d) (mz_zip_reader_init_file(&archive_, path(), flags_))",
                   path_.native(), errorString(code, err), code);
    }
};

void ZipInputDir::State::openHandles(struct stat& st)
{
    if (::stat(path_.c_str(), &st) != 0)
        failInit(kOpenFailed, errno);
    archive_ = unzOpen64(path_.c_str());
    if (!archive_)
        failInit(kOpenFailed);
    raw = std::fopen(path_.c_str(), "rb");
    if (!raw)
        failInit(kOpenFailed, errno);
}

void ZipInputDir::State::initSharing(const std::shared_ptr<const Catalogue>& shared)
{
    struct stat st;
    openHandles(st);
    if (static_cast<std::uint64_t>(st.st_size) != shared->archiveSize || st.st_mtim.tv_sec != shared->modified.tv_sec ||
        st.st_mtim.tv_nsec != shared->modified.tv_nsec) {
        release();
        init(); // another file now: its own directory
        return;
    }
    catalogue = shared;
    closed = false;
}

void ZipInputDir::State::init()
{
    struct stat st;
    openHandles(st);
    auto built = std::make_shared<Catalogue>();
    built->archiveSize = static_cast<std::uint64_t>(st.st_size);
    built->modified = st.st_mtim;
    std::vector<Entry>& entries = built->entries;

    std::vector<char> name(65536);
    std::vector<unsigned char> extra(65536);
    int res = unzGoToFirstFile(archive_);
    while (res == UNZ_OK) {
        unz_file_info64 info;
        res = unzGetCurrentFileInfo64(archive_, &info, name.data(), static_cast<uLong>(name.size()), extra.data(),
                                      static_cast<uLong>(extra.size()), nullptr, 0);
        if (res != UNZ_OK)
            break;
        readZip64Sizes(extra.data(), std::min<size_t>(info.size_file_extra, extra.size()), info);
        Entry e;
        e.name.assign(name.data(), std::min<size_t>(info.size_filename, name.size()));
        if (unsafeName(e.name)) {
            namesOutside = true;
            unsafeEntry = e.name;
            failInit(kUnsafeName);
        }
        e.compressed = info.compressed_size;
        e.uncompressed = info.uncompressed_size;
        e.crc = static_cast<std::uint32_t>(info.crc);
        e.method = static_cast<int>(info.compression_method);
        e.flag = static_cast<std::uint32_t>(info.flag);
        e.folder = (!e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\')) || (info.external_fa & 0x10);
        res = unzGetFilePos64(archive_, &e.position);
        if (res != UNZ_OK)
            break;
        entries.push_back(std::move(e));
        res = unzGoToNextFile(archive_);
    }
    if (res != UNZ_END_OF_LIST_OF_FILE)
        failInit(res);

    auto& lookup = built->lookup;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string stored = asciiLower(entries[i].name);
        lookup.emplace_back(stored, static_cast<std::int64_t>(i));
        std::string normal;
        platform::normaliseRelativeName(entries[i].name, normal);
        normal = asciiLower(normal);
        if (normal != stored)
            lookup.emplace_back(normal, static_cast<std::int64_t>(i));
    }
    std::sort(lookup.begin(), lookup.end());
    catalogue = std::move(built);
    closed = false;
}

std::int64_t ZipInputDir::State::find(const std::string& key) const
{
    // Of several entries with the same name, the first in archive order.
    const auto& lookup = catalogue->lookup;
    auto it = std::lower_bound(lookup.begin(), lookup.end(), std::make_pair(key, std::int64_t(-1)));
    return it != lookup.end() && it->first == key ? it->second : -1;
}

std::int64_t ZipInputDir::State::locate(const fs::path& name)
{
    QELTA_VERIFY(!closed, kFile, 190, "locate",
                 "Cannot locate file %S, %s (%d) (lastErr == MZ_ZIP_NO_ERROR || lastErr == MZ_ZIP_FILE_NOT_FOUND)",
                 path_.native(), errorString(kNotOpen), int(kNotOpen));
    std::int64_t index = find(asciiLower(name.native()));
    if (index < 0)
        index = find(asciiLower(storedForm(name)));
    return index;
}

int ZipInputDir::State::extract(std::int64_t index, std::uint8_t* buffer, std::int64_t size)
{
    const Entry& e = entries()[static_cast<size_t>(index)];
    if (e.flag & 1)
        return kUnsupportedEncryption;
    if (e.method != 0 && e.method != Z_DEFLATED)
        return kUnsupportedMethod;
    if (!plausibleSizes(e.compressed, e.uncompressed, e.method, archiveSize()))
        return kImplausibleSize;
    if (static_cast<std::uint64_t>(size) < e.uncompressed)
        return kBufferTooSmall;
    unz64_file_pos position = e.position;
    int res = unzGoToFilePos64(archive_, &position);
    if (res != UNZ_OK)
        return res;
    // Raw reading: the sizes that bound the work are the ones checked here, and the entry is
    // inflated straight into the caller's buffer.
    // minizip finds where the entry's data starts (after its local header); the data itself is
    // read through our own handle, bounded by the sizes checked here.
    int method = 0, level = 0;
    res = unzOpenCurrentFile2(archive_, &method, &level, 1);
    if (res != UNZ_OK)
        return res;
    const std::uint64_t offset = unzGetCurrentFileZStreamPos64(archive_);
    unzCloseCurrentFile(archive_);
    if (offset > archiveSize() || e.compressed > archiveSize() - offset)
        return UNZ_BADZIPFILE;
    if (!raw || ::fseeko(raw, static_cast<off_t>(offset), SEEK_SET) != 0)
        return UNZ_ERRNO;
    // the checksum is summed over each piece as it is read or inflated, while it is still in the cache
    std::uint32_t crc = 0;
    res = e.method == 0 ? copyStored(e, buffer, crc) : inflateEntry(e, buffer, crc);
    if (res != UNZ_OK)
        return res;
    return crc == e.crc ? UNZ_OK : UNZ_CRCERROR;
}

std::uint32_t ZipInputDir::State::crc32Of(const std::uint8_t* data, std::uint64_t size)
{
    return crc32Continued(static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0)), data, size);
}

std::uint32_t ZipInputDir::State::crc32Continued(std::uint32_t sum, const std::uint8_t* data, std::uint64_t size)
{
    uLong crc = sum;
    for (std::uint64_t done = 0; done < size;) {
        const uInt chunk = static_cast<uInt>(std::min<std::uint64_t>(size - done, 1u << 30));
        crc = crc32(crc, data + done, chunk);
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

int ZipInputDir::State::copyStored(const Entry& e, std::uint8_t* buffer, std::uint32_t& crc)
{
    crc = crc32Of(buffer, 0);
    std::uint64_t done = 0;
    while (done < e.compressed) {
        const unsigned chunk = static_cast<unsigned>(std::min<std::uint64_t>(e.compressed - done, 1u << 30));
        const size_t n = std::fread(buffer + done, 1, chunk, raw);
        if (n == 0)
            return UNZ_ERRNO;
        crc = crc32Continued(crc, buffer + done, n);
        done += static_cast<std::uint64_t>(n);
    }
    return UNZ_OK;
}

int ZipInputDir::State::inflateEntry(const Entry& e, std::uint8_t* buffer, std::uint32_t& crc)
{
    crc = crc32Of(buffer, 0);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return UNZ_INTERNALERROR;
    std::vector<std::uint8_t> input(1 << 16);
    std::uint64_t fed = 0, produced = 0;
    std::uint8_t spare = 0;
    int result = UNZ_OK;
    int zres = Z_OK;
    while (zres != Z_STREAM_END) {
        if (z.avail_in == 0) {
            if (fed >= e.compressed) {
                result = UNZ_BADZIPFILE; // the compressed data ends before the stream does
                break;
            }
            const size_t n = std::fread(input.data(), 1, std::min<std::uint64_t>(input.size(), e.compressed - fed), raw);
            if (n == 0) {
                result = UNZ_ERRNO;
                break;
            }
            fed += static_cast<std::uint64_t>(n);
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(n);
        }
        // Past the declared size, one spare byte of room shows whether the data runs longer.
        const bool full = produced >= e.uncompressed;
        z.next_out = full ? &spare : buffer + produced;
        z.avail_out = full ? 1u : static_cast<uInt>(std::min<std::uint64_t>(e.uncompressed - produced, 1u << 30));
        const uInt room = z.avail_out;
        const uInt before = z.avail_in;
        zres = inflate(&z, Z_NO_FLUSH);
        const uInt made = room - z.avail_out;
        if (full && made > 0) {
            result = kRunsLonger;
            break;
        }
        crc = crc32Continued(crc, buffer + produced, made);
        produced += made;
        const bool stuck = zres == Z_BUF_ERROR && made == 0 && z.avail_in == before && before > 0;
        if ((zres != Z_OK && zres != Z_STREAM_END && zres != Z_BUF_ERROR) || stuck) {
            result = UNZ_BADZIPFILE;
            break;
        }
    }
    inflateEnd(&z);
    lastUnpacked = produced;
    if (result == UNZ_OK && produced != e.uncompressed)
        result = kSizeMismatch;
    return result;
}

void ZipInputDir::State::read(const fs::path& name, std::uint8_t* buffer, std::int64_t size)
{
    const std::int64_t index = locate(name);
    QELTA_VERIFY(index >= 0, kFile, 206, "read", "File %s not found in %S (idx >= 0)", name.native(), path_.native());
    const int res = extract(index, buffer, size);
    QELTA_VERIFY(res == UNZ_OK, kFile, 207, "read",
                 "Cannot read file %s from %S, %s (%d) (mz_zip_reader_extract_to_mem(&archive_, idx, buf, size, 0))",
                 name.native(), path_.native(), errorString(res), res);
}

void ZipInputDir::State::end()
{
    const int res = unzClose(archive_);
    archive_ = nullptr;
    if (raw)
        std::fclose(raw);
    raw = nullptr;
    QELTA_VERIFY(res == UNZ_OK, kFile, 213, "end", "Cannot close archive %S, %s (%d) (mz_zip_reader_end(&archive_))",
                 path_.native(), errorString(res), res);
    closed = true;
}

ZipInputDir::ZipInputDir(fs::path archive) : state_(std::make_unique<State>())
{
    state_->path_ = std::move(archive);
    try {
        state_->init();
    } catch (const VerifyError&) {
        // The user asks isOpen(); an archive that cannot be read is simply not open.
    }
}

ZipInputDir::ZipInputDir() : state_(std::make_unique<State>()) {}

ZipInputDir::~ZipInputDir() = default;

std::unique_ptr<ZipInputDir> ZipInputDir::reader() const
{
    std::unique_ptr<ZipInputDir> other(new ZipInputDir());
    other->state_->path_ = state_->path_;
    try {
        if (state_->closed)
            other->state_->init();
        else
            other->state_->initSharing(state_->catalogue);
    } catch (const VerifyError&) {
        // as the constructor: an archive that cannot be read is simply not open
    }
    return other;
}

std::string ZipInputDir::openFailure() const
{
    return state_->failure;
}

std::string ZipInputDir::entryOutside() const
{
    return state_->namesOutside ? state_->unsafeEntry : std::string();
}

std::int64_t ZipInputDir::readSize(const FilePath& name)
{
    const std::int64_t index = state_->locate(name.path());
    QELTA_VERIFY(index >= 0, kFile, 277, "readSize", "File %S not found in %S (idx >= 0)", name.string(),
                 state_->path_.native());
    const State::Entry& e = state_->entries()[static_cast<size_t>(index)];
    QELTA_VERIFY(plausibleSizes(e.compressed, e.uncompressed, e.method, state_->archiveSize()) &&
                     e.uncompressed <= static_cast<std::uint64_t>(INT64_MAX),
                 kFile, 198, "size", "Cannot get file stats %S, %s (%d) (mz_zip_reader_file_stat(&archive_, idx, &stats))",
                 state_->path_.native(), errorString(kImplausibleSize), int(kImplausibleSize));
    return static_cast<std::int64_t>(e.uncompressed);
}

bool ZipInputDir::sizesOf(const FilePath& name, entrySizes& sizes)
{
    const std::int64_t index = state_->locate(name.path());
    if (index < 0)
        return false;
    const State::Entry& e = state_->entries()[static_cast<size_t>(index)];
    sizes.packed = e.compressed;
    sizes.unpacked = e.uncompressed;
    sizes.plausible = plausibleSizes(e.compressed, e.uncompressed, e.method, state_->archiveSize());
    return true;
}

std::int64_t ZipInputDir::readFile(const FilePath& name, ByteSpan dest)
{
    state_->read(name.path(), dest.data(), dest.size());
    return dest.size();
}

ZipInputDir::readOutcome ZipInputDir::readFileTold(const FilePath& name, ByteSpan dest, std::uint64_t& unpacked)
{
    unpacked = 0;
    const std::int64_t index = state_->locate(name.path());
    if (index < 0)
        return readOutcome::damaged;
    state_->lastUnpacked = 0;
    const int res = state_->extract(index, dest.data(), dest.size());
    unpacked = state_->lastUnpacked;
    switch (res) {
    case UNZ_OK: return readOutcome::whole;
    case kRunsLonger: return readOutcome::runsLonger;
    case kSizeMismatch: return readOutcome::endsShort;
    default: return readOutcome::damaged;
    }
}

bool ZipInputDir::fileExists(const FilePath& name)
{
    return state_->locate(name.path()) >= 0;
}

std::vector<fs::path> ZipInputDir::listFiles()
{
    std::vector<fs::path> names;
    for (const State::Entry& e : state_->entries()) {
        if (e.folder)
            continue;
        std::string normal;
        if (platform::normaliseRelativeName(e.name, normal) && !normal.empty())
            names.emplace_back(normal);
    }
    return names;
}

fs::path ZipInputDir::path() const
{
    return state_->path_;
}

bool ZipInputDir::isOpen() const
{
    return !state_->closed;
}

void ZipInputDir::close()
{
    if (!state_->closed)
        state_->end();
}

bool ZipInputDir::validate()
{
    if (state_->closed)
        return false;
    for (size_t i = 0; i < state_->entries().size(); ++i) {
        const State::Entry& e = state_->entries()[i];
        bool ok = state_->find(asciiLower(e.name)) >= 0 &&
                  plausibleSizes(e.compressed, e.uncompressed, e.method, state_->archiveSize());
        if (ok) {
            try {
                Bytes block(static_cast<size_t>(e.uncompressed));
                ok = state_->extract(static_cast<std::int64_t>(i), block.data(), static_cast<std::int64_t>(block.size())) ==
                     UNZ_OK;
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
        if (!ok) {
            try {
                state_->end();
            } catch (const VerifyError&) {
            }
            state_->closed = true;
            return false;
        }
    }
    return true;
}

// ----- writer ---------------------------------------------------------------------------------

struct ZipOutputDir::State {
    zipFile archive_ = nullptr;
    bool closed = true;
    bool failed = false;
    std::uint32_t flags_ = 0;
    fs::path path_;
    fs::path target; // where the archive lands: path_, or the file a link at path_ points to
    fs::path sibling; // the archive being written
    int partLock = -1; // the part's descriptor, whose lock tells that it is being written

    ~State() { releasePart(); }
    void init();
    void releasePart()
    {
        if (partLock >= 0)
            ::close(partLock);
        partLock = -1;
    }
    void write(const std::string& name, bool safeName, const std::uint8_t* data, std::int64_t size);
    void finalizeAndEnd();
    void discard();
};

void ZipOutputDir::State::init()
{
    archive_ = nullptr;
    failed = false;
    target = writeTarget(path_);
    partLock = createSiblingFile(target, sibling);
    int err = partLock < 0 ? errno : 0;
    if (partLock >= 0) {
        archive_ = zipOpen64(sibling.c_str(), APPEND_STATUS_CREATE);
        if (!archive_) {
            err = errno;
            ::unlink(sibling.c_str());
            releasePart();
        }
    }
    if (!archive_)
        throwWriteError(err, detail::verifyMessageAt(
                                 kFile, 67, "init",
                                 "Cannot create archive %S, %s (%d) (mz_zip_writer_init_file_v2(&archive_, path(), 0, flags_))",
                                 path_.native(), errorString(kCreateFailed, err), int(kCreateFailed)));
    closed = false;
}

// Any failed write, a refused name included, leaves the archive without an entry its writer
// meant it to have, so it must never replace the old one.
void ZipOutputDir::State::write(const std::string& name, bool safeName, const std::uint8_t* data, std::int64_t size)
{
    int res = UNZ_OK;
    int err = 0; // the errno of a failed file operation
    if (closed)
        res = kNotOpen;
    else if (failed)
        res = kDamagedByEarlierWrite;
    else if (!safeName) {
        res = kUnsafeName;
        failed = true;
    }
    if (res == UNZ_OK) {
        zip_fileinfo info{};
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
        info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
        info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
        info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
        info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
        info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
        const int level = static_cast<int>(flags_ & 0xF);
        // Deflate cannot shrink fewer than 4 bytes; such entries are stored as they are.
        const int method = (size < 4 || level == 0) ? 0 : Z_DEFLATED;
        const uLong utf8Name = 1u << 11;
        res = zipOpenNewFileInZip4_64(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, 0,
                                      -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, utf8Name, 1);
        std::int64_t done = 0;
        while (res == ZIP_OK && done < size) {
            const unsigned chunk = static_cast<unsigned>(std::min<std::int64_t>(size - done, 1 << 30));
            res = zipWriteInFileInZip(archive_, data + done, chunk);
            err = res == ZIP_ERRNO ? errno : 0;
            done += chunk;
        }
        if (res == ZIP_OK) {
            res = zipCloseFileInZip(archive_);
            err = res == ZIP_ERRNO ? errno : 0;
        }
        if (res != ZIP_OK)
            failed = true;
    }
    if (res != ZIP_OK)
        throwWriteError(err, detail::verifyMessageAt(kFile, 89, "write", "Cannot add entry %s to archive %S, %s (%d) (res)",
                                                     name, path_.native(), errorString(res, err), res));
}

namespace {

void putLe(std::uint8_t* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t getLe(const std::uint8_t* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

// An archive in ZIP64 form carries the ZIP64 end-of-central-directory record and its locator in
// front of the classic end record, whatever its size. The zip library writes them only when the
// archive needs them, so a finished archive without them gets them here: the classic end record
// (no comment) moves behind the two new records, and its own counts stay valid. Returns ZIP_OK
// or ZIP_ERRNO with the errno of the failed step in `err` (0 for an archive that is not as
// written).
int addZip64EndRecords(const fs::path& file, int& err)
{
    err = 0;
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return ZIP_ERRNO;
    }
    int res = ZIP_ERRNO;
    struct stat st {};
    std::uint8_t tail[42];
    if (::fstat(fd, &st) == 0 && st.st_size >= 22 &&
        ::pread(fd, tail, sizeof tail, st.st_size - static_cast<off_t>(sizeof tail)) == sizeof tail) {
        const std::uint8_t* end = tail + 20;
        const bool classicEnd = getLe(end, 4) == 0x06054b50 && getLe(end + 20, 2) == 0;
        if (!classicEnd) {
            res = ZIP_ERRNO;
        } else if (getLe(tail, 4) == 0x07064b50) {
            res = ZIP_OK; // the library wrote them already
        } else {
            const std::uint64_t entries = getLe(end + 10, 2);
            const std::uint64_t directorySize = getLe(end + 12, 4);
            const std::uint64_t directoryOffset = getLe(end + 16, 4);
            const std::uint64_t recordOffset = static_cast<std::uint64_t>(st.st_size) - 22;
            std::uint8_t records[56 + 20 + 22];
            std::uint8_t* r = records;
            putLe(r, 0x06064b50, 4);
            putLe(r + 4, 44, 8);  // size of the rest of the record
            putLe(r + 12, 45, 2); // made by: version 4.5
            putLe(r + 14, 45, 2); // needed: version 4.5
            putLe(r + 16, 0, 4);  // this disk
            putLe(r + 20, 0, 4);  // disk of the central directory
            putLe(r + 24, entries, 8);
            putLe(r + 32, entries, 8);
            putLe(r + 40, directorySize, 8);
            putLe(r + 48, directoryOffset, 8);
            std::uint8_t* locator = records + 56;
            putLe(locator, 0x07064b50, 4);
            putLe(locator + 4, 0, 4);
            putLe(locator + 8, recordOffset, 8);
            putLe(locator + 16, 1, 4); // disks in all
            std::memcpy(records + 76, end, 22);
            if (::pwrite(fd, records, sizeof records, static_cast<off_t>(recordOffset)) == sizeof records)
                res = ZIP_OK;
            else
                err = errno;
        }
    }
    if (::close(fd) != 0) {
        res = ZIP_ERRNO;
        err = errno;
    }
    return res;
}

} // namespace

void ZipOutputDir::State::finalizeAndEnd()
{
    int res = zipClose(archive_, nullptr);
    int err = res == ZIP_ERRNO ? errno : 0;
    archive_ = nullptr;
    closed = true;
    if (res == ZIP_OK && (flags_ & 0x4000u))
        res = addZip64EndRecords(sibling, err);
    if (res != ZIP_OK) {
        ::unlink(sibling.c_str());
        releasePart();
        throwWriteError(err, detail::verifyMessageAt(
                                 kFile, 74, "finalize",
                                 "Cannot finalize archive %S, %s (%d) (mz_zip_writer_finalize_archive(&archive_))",
                                 path_.native(), errorString(res, err), res));
    }
    err = replaceWithSibling(sibling, target);
    releasePart();
    if (err != 0)
        throwWriteError(err, detail::verifyMessageAt(kFile, 80, "end",
                                                     "Cannot close archive %S, %s (%d) (mz_zip_writer_end(&archive_))",
                                                     path_.native(), errorString(kReplaceFailed, err), int(kReplaceFailed)));
}

void ZipOutputDir::State::discard()
{
    if (closed)
        return;
    zipClose(archive_, nullptr);
    archive_ = nullptr;
    closed = true;
    ::unlink(sibling.c_str());
    releasePart();
}

ZipOutputDir::ZipOutputDir(fs::path archive, int compressionLevel)
    : state_(std::make_unique<State>()), uncaughtAtConstruction_(std::uncaught_exceptions())
{
    state_->path_ = std::move(archive);
    state_->flags_ = static_cast<std::uint32_t>(compressionLevel & 0xF) | 0x14000u;
    createParentDirectories(state_->path_);
    state_->init();
}

ZipOutputDir::~ZipOutputDir()
{
    try {
        // An archive dropped while an error unwinds is the remains of a failed save.
        if (std::uncaught_exceptions() > uncaughtAtConstruction_)
            abandon();
        else
            finish();
    } catch (const std::exception& e) {
        std::cerr << "zip archive not saved: " << e.what() << '\n';
    } catch (...) {
    }
}

void ZipOutputDir::writeFile(const FilePath& name, ConstByteSpan data)
{
    std::string stored;
    try {
        stored = qelta::types::toUtf8(name.path());
    } catch (const std::range_error&) {
        // not UTF-8: the entry the caller meant cannot be stored, so the archive is incomplete
        state_->failed = true;
        throw;
    }
    state_->write(stored, !unsafeName(name.string()), data.data(), data.size());
}

void ZipOutputDir::clear()
{
    state_->discard();
    state_->init();
}

fs::path ZipOutputDir::path() const
{
    return state_->path_;
}

bool ZipOutputDir::isOpen() const
{
    return !state_->closed;
}

void ZipOutputDir::finish()
{
    if (state_->closed)
        return;
    if (state_->failed) {
        state_->discard();
        return;
    }
    state_->finalizeAndEnd();
}

void ZipOutputDir::abandon()
{
    state_->discard();
}

} // namespace scanner
