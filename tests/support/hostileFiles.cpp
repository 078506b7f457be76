/*
 * Makes image and zip bytes that claim or unpack to far more than they occupy. The images begin as
 * a small valid sample whose declared size is then overwritten in place, leaving the pixel data
 * alone. Ordinary archives are written and read with minizip, while those with bombs are assembled
 * byte by byte around raw zlib streams, so that a huge entry never has to exist unpacked. Both
 * kinds of archive take their entries as pairs of name and content held in memory.
 */
#include "support/hostileFiles.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <cstdio>
#include <stdexcept>

namespace testsupport {

namespace {

// A 16 by 16 gradient in the format the extension names. It throws when OpenCV cannot encode that
// format, so callers can patch the bytes without checking for an empty result.
std::vector<std::uint8_t> encodedSample(const char* extension)
{
    cv::Mat image(16, 16, CV_8UC3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(16 * x), static_cast<uchar>(16 * y), 90);
    std::vector<std::uint8_t> bytes;
    if (!cv::imencode(extension, image, bytes))
        throw std::runtime_error(std::string("cannot encode a sample ") + extension);
    return bytes;
}

// Overwrites in place, highest byte first, and keeps only the low `bytes` bytes: 60000 (0xEA60) in
// two bytes becomes EA 60.
void putBigEndian(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

} // namespace

// Only the frame header changes; the compressed data still describes 16 by 16 pixels. Each side
// has two bytes, so values above 65535 lose their high bits.
std::vector<std::uint8_t> jpegDeclaring(int width, int height)
{
    std::vector<std::uint8_t> bytes = encodedSample(".jpg");
    // the first start-of-frame marker (FFC0 to FFCF but for DHT C4, JPG C8 and DAC CC): length,
    // precision, then height and width, both big-endian
    for (std::size_t i = 2; i + 9 < bytes.size();) {
        if (bytes[i] != 0xFF)
            throw std::runtime_error("unexpected JPEG layout");
        const std::uint8_t marker = bytes[i + 1];
        const std::size_t length = (std::size_t(bytes[i + 2]) << 8) | bytes[i + 3];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            putBigEndian(&bytes[i + 5], static_cast<std::uint32_t>(height), 2);
            putBigEndian(&bytes[i + 7], static_cast<std::uint32_t>(width), 2);
            return bytes;
        }
        // The stored length counts its own two bytes but not the two of the marker: a segment at 2
        // with length 16 is followed by the next marker at 20.
        i += 2 + length;
    }
    throw std::runtime_error("no JPEG frame header");
}

std::vector<std::uint8_t> pngDeclaring(int width, int height)
{
    std::vector<std::uint8_t> bytes = encodedSample(".png");
    // signature (8), IHDR length (4) and type (4), then width and height; the chunk's CRC covers
    // type and data (17 bytes) and follows them
    putBigEndian(&bytes[16], static_cast<std::uint32_t>(width), 4);
    putBigEndian(&bytes[20], static_cast<std::uint32_t>(height), 4);
    // Taken after both sizes are written, since it covers them: 4 type bytes and 13 data bytes
    // from offset 12 end at 28, so the checksum sits at 29.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &bytes[12], 17);
    putBigEndian(&bytes[29], static_cast<std::uint32_t>(crc), 4);
    return bytes;
}

void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        throw std::runtime_error("cannot create " + path);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        // The calls run in this order and stop at the first failure; an entry must be closed
        // before the next one is opened.
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write " + name + " into " + path);
        }
    }
    // Closing writes the central directory, so an archive is complete only once this succeeds.
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot finish " + path);
}

// Entries come back unpacked and in archive order. An archive that cannot be opened throws; an
// entry that cannot be read ends the loop, and the entries before it are returned.
std::vector<std::pair<std::string, std::string>> readZip(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip)
        throw std::runtime_error("cannot open " + path);
    for (int res = unzGoToFirstFile(zip); res == UNZ_OK; res = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        // The buffer takes the size the archive declares, and the read must fill it exactly. An
        // empty entry reads 0 bytes and is kept.
        std::string data(static_cast<std::size_t>(info.uncompressed_size), '\0');
        const int got = unzReadCurrentFile(zip, data.data(), static_cast<unsigned>(data.size()));
        unzCloseCurrentFile(zip);
        if (got != static_cast<int>(data.size()))
            break;
        entries.emplace_back(name, std::move(data));
    }
    unzClose(zip);
    return entries;
}

// The source is read completely and closed before the target is written, so both may be the same
// path. Each entry of that name gets the new bytes in its old place; a new name goes last.
void writeZipWithEntry(const std::string& source, const std::string& target, const std::string& name,
                       const std::string& bytes)
{
    auto entries = readZip(source);
    bool replaced = false;
    for (auto& entry : entries)
        if (entry.first == name) {
            entry.second = bytes;
            replaced = true;
        }
    if (!replaced)
        entries.emplace_back(name, bytes);
    writeZip(target, entries);
}

namespace {

// Appends the low `bytes` bytes, lowest first: 0x04034b50 in four bytes gives 50 4B 03 04, the
// "PK" mark of a zip entry.
void littleEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

} // namespace

// With Z_FINISH the result is a complete stream. With Z_FULL_FLUSH it ends on a byte boundary,
// without a final block and with the history reset, so copies of it can be joined and more data
// may follow.
std::string deflatedAlone(const std::string& data, int flush)
{
    z_stream z{};
    // Negative window bits give raw deflate without the zlib header and checksum, which is the
    // form zip entries store.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // Everything is compressed in one call, so the buffer must hold the worst case; the 64 extra
    // bytes leave room for the flush marker.
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void writeZipWithBomb(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& bombName, std::uint64_t bombSize, char fill)
{
    writeZipWithBombs(path, entries, {{bombName, bombSize}}, fill);
}

void writeZipWithBombs(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::vector<std::pair<std::string, std::uint64_t>>& bombs, char fill)
{
    // `data` is already compressed, while `crc` and `size` describe the unpacked content, as the
    // zip headers require.
    struct packed {
        std::string name, data;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
    };
    std::vector<packed> all;
    for (const auto& [name, data] : entries)
        all.push_back(
            {name, deflatedAlone(data, Z_FINISH),
             static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()),
                                              static_cast<uInt>(data.size()))),
             data.size()});
    // each bomb: one compressed block of 16 MiB repeated, its checksum combined as often
    const std::string chunk(std::size_t(1) << 24, fill);
    const std::string block = deflatedAlone(chunk, Z_FULL_FLUSH);
    const uLong chunkCrc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    // A size of 40 MiB gives two copies of the block and a tail of 8 MiB. The tail is added even
    // when it is empty, because its final block is what ends the stream.
    for (const auto& [bombName, bombSize] : bombs) {
        const std::string tail(static_cast<std::size_t>(bombSize % chunk.size()), fill);
        packed bomb{bombName, std::string(), 0, bombSize};
        uLong crc = crc32(0L, Z_NULL, 0);
        for (std::uint64_t i = 0; i < bombSize / chunk.size(); ++i) {
            bomb.data += block;
            // Derives the checksum of the joined content from the two checksums and the second
            // length, without going over the repeated bytes again.
            crc = crc32_combine(crc, chunkCrc, static_cast<z_off_t>(chunk.size()));
        }
        bomb.data += deflatedAlone(tail, Z_FINISH);
        crc = crc32_combine(
            crc, crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())),
            static_cast<z_off_t>(tail.size()));
        bomb.crc = static_cast<std::uint32_t>(crc);
        all.push_back(std::move(bomb));
    }

    // every entry with ZIP64 sizes (version 4.5), so that the bomb may pass 4 GiB
    std::string file, central;
    for (const packed& e : all) {
        // Extra field with tag 1 and 16 bytes of data: the unpacked size, then the packed one.
        // Readers look here because the 32-bit size fields below hold 0xFFFFFFFF.
        std::string zip64;
        littleEndian(zip64, 1, 2);
        littleEndian(zip64, 16, 2);
        littleEndian(zip64, e.size, 8);
        littleEndian(zip64, e.data.size(), 8);
        // Taken before the local header is appended, since the central directory must point at
        // that header's first byte.
        const std::uint64_t offset = file.size();
        std::string local;
        littleEndian(local, 0x04034b50, 4);
        littleEndian(local, 45, 2);
        littleEndian(local, 0, 2);
        // Method 8 is deflate. The zero flags before it mean that checksum and sizes stand in this
        // header and not after the data.
        littleEndian(local, 8, 2);
        littleEndian(local, 0, 4); // time, date
        littleEndian(local, e.crc, 4);
        littleEndian(local, 0xFFFFFFFF, 4);
        littleEndian(local, 0xFFFFFFFF, 4);
        littleEndian(local, e.name.size(), 2);
        littleEndian(local, zip64.size(), 2);
        file += local + e.name + zip64 + e.data;
        // The central record repeats the local values and adds the offset. Readers find entries
        // through it, so the two must agree.
        littleEndian(central, 0x02014b50, 4);
        littleEndian(central, 45, 2);
        littleEndian(central, 45, 2);
        littleEndian(central, 0, 2);
        littleEndian(central, 8, 2);
        littleEndian(central, 0, 4);
        littleEndian(central, e.crc, 4);
        littleEndian(central, 0xFFFFFFFF, 4);
        littleEndian(central, 0xFFFFFFFF, 4);
        littleEndian(central, e.name.size(), 2);
        littleEndian(central, zip64.size(), 2);
        littleEndian(central, 0, 2); // comment
        littleEndian(central, 0, 2); // disk
        littleEndian(central, 0, 2);
        littleEndian(central, 0, 4);
        // Offsets stay 32-bit, here and in the end record, so the packed archive must remain below
        // 4 GiB; only the unpacked sizes may exceed it.
        littleEndian(central, offset, 4);
        central += e.name + zip64;
    }
    std::string end;
    // The end record: both entry counts are equal as there is one disk, and the directory starts
    // where the entries end, at `file.size()`.
    littleEndian(end, 0x06054b50, 4);
    littleEndian(end, 0, 2);
    littleEndian(end, 0, 2);
    littleEndian(end, all.size(), 2);
    littleEndian(end, all.size(), 2);
    littleEndian(end, central.size(), 4);
    littleEndian(end, file.size(), 4);
    littleEndian(end, 0, 2);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot create " + path);
    const std::string whole = file + central + end;
    const bool written = std::fwrite(whole.data(), 1, whole.size(), out) == whole.size();
    // fclose comes first in the test so that the file is closed even after a short write; it also
    // reports failures of buffered data.
    if (std::fclose(out) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

// Only builds the path, from the data folder fixed at compile time; the file is not opened here.
std::string photo60000Project()
{
    return std::string(TESSIK_TEST_DATA_DIR) + "/photo-declares-60000-square.zemko";
}

} // namespace testsupport
