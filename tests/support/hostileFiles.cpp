#include "support/hostileFiles.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

namespace testsupport {

namespace {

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

void putBigEndian(std::uint8_t* at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

} // namespace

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
        if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0) != ZIP_OK ||
            zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            throw std::runtime_error("cannot write " + name + " into " + path);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        throw std::runtime_error("cannot finish " + path);
}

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

std::string photo60000Project()
{
    return std::string(TESSIK_TEST_DATA_DIR) + "/photo-declares-60000-square.zemko";
}

} // namespace testsupport
