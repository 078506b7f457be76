#include "types/photoDecoding.h"

#include <climits>
#include <fstream>
#include <new>

#include <sys/sysinfo.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>

#include <opencv2/imgcodecs.hpp>

namespace qelta::types {

namespace {

// 268435456 as "268,435,456"
std::string grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string megabytes(std::uint64_t bytes)
{
    return grouped((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// What one decoded pixel takes under cv::imdecode's flags (16-bit channels are taken as rare).
std::uint64_t bytesPerPixel(int flags)
{
    if (flags == cv::IMREAD_GRAYSCALE)
        return 1;
    if (flags == cv::IMREAD_COLOR)
        return 3;
    return 4;
}

} // namespace

std::uint64_t freeMemoryBytes()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:")
            return kib * 1024;
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    return (static_cast<std::uint64_t>(info.freeram) + info.bufferram) * info.mem_unit;
}

bool declaredPhotoSize(const std::uint8_t* bytes, std::size_t size, int& width, int& height)
{
    width = height = 0;
    if (!bytes || size == 0 || size > static_cast<std::size_t>(INT_MAX))
        return false;
    try {
        QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<int>(size));
        QBuffer buffer(&data);
        if (!buffer.open(QIODevice::ReadOnly))
            return false;
        QImageReader reader(&buffer);
        // the size only: no handler is asked to apply a transformation, which would read pixels
        reader.setAutoTransform(false);
        const QSize declared = reader.size();
        if (!declared.isValid() || declared.width() <= 0 || declared.height() <= 0)
            return false;
        width = declared.width();
        height = declared.height();
        return true;
    } catch (...) {
        return false;
    }
}

photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags)
{
    return decodePhoto(bytes, size, flags, freeMemoryBytes());
}

photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags, std::uint64_t freeBytes)
{
    photoDecoding result;
    if (!bytes || size == 0 || size > static_cast<std::size_t>(INT_MAX))
        return result;
    int width = 0, height = 0;
    if (declaredPhotoSize(bytes, size, width, height)) {
        result.declaredWidth = width;
        result.declaredHeight = height;
        const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
        const std::string dimensions = std::to_string(width) + " x " + std::to_string(height) + " pixels";
        if (pixels > kMostPhotoPixels) {
            result.refusal = dimensions + " is larger than the " + std::to_string(kMostPhotoSide) + " x " +
                             std::to_string(kMostPhotoSide) + " (" + grouped(kMostPhotoPixels) +
                             " pixels) a photo may have";
            return result;
        }
        const std::uint64_t needed = pixels * bytesPerPixel(flags);
        if (needed > freeBytes) {
            result.refusal = dimensions + " need " + megabytes(needed) + " of memory, more than the " +
                             megabytes(freeBytes) + " free";
            return result;
        }
    }
    const auto failed = [&](const std::string& why) {
        result.image.release();
        result.refusal = (width > 0 ? std::to_string(width) + " x " + std::to_string(height) + " pixels " : std::string()) +
                         "could not be decoded: " + why;
    };
    try {
        const cv::Mat buffer(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(bytes));
        result.image = cv::imdecode(buffer, flags);
    } catch (const std::bad_alloc&) {
        failed("the memory could not be allocated");
    } catch (const cv::Exception& e) {
        failed(e.code == cv::Error::StsNoMem ? std::string("the memory could not be allocated") : e.msg);
    } catch (const std::exception& e) {
        failed(e.what());
    } catch (...) {
        failed("the image library failed");
    }
    return result;
}

} // namespace qelta::types
