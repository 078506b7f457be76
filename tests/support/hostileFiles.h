// Small files that declare more than they hold or name what they must not, for the tests of the
// guards against them: photos whose header declares a huge image, and zip archives written
// entry by entry with any name (the program's own writer refuses unsafe ones).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A real 16 x 16 baseline JPEG whose frame header declares `width` x `height` (each at most
// 65535): its scan data ends long before such an image would.
std::vector<std::uint8_t> jpegDeclaring(int width, int height);
// A real 16 x 16 PNG whose header chunk declares `width` x `height`, its checksum made to match.
std::vector<std::uint8_t> pngDeclaring(int width, int height);

// Writes a zip archive of the entries in order, names exactly as given (deflated).
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);
// The entries of a zip archive in order.
std::vector<std::pair<std::string, std::string>> readZip(const std::string& path);
// A copy of the archive at `source` with the entry `name` holding `bytes` (added when missing).
void writeZipWithEntry(const std::string& source, const std::string& target, const std::string& name,
                       const std::string& bytes);

// Raw deflate of `data` in a stream of its own, ended with zlib's `flush` (Z_FINISH for a whole
// stream; Z_FULL_FLUSH for a block that ends byte-aligned and refers to nothing before it, so that
// copies of it in a row are valid deflate data).
std::string deflatedAlone(const std::string& data, int flush);

// A zip archive of the entries, and last one named `bombName` that unpacks to `bombSize` bytes of
// `fill` from a few thousandth of that (one deflate block of 16 MiB repeated), with ZIP64 sizes.
void writeZipWithBomb(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                      const std::string& bombName, std::uint64_t bombSize, char fill = ' ');
// The same with several bombs (name, size) after the entries.
void writeZipWithBombs(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                       const std::vector<std::pair<std::string, std::uint64_t>>& bombs, char fill = ' ');

// The project of tests/data/photo-declares-60000-square.zemko: one frame of a single triangle
// whose photo "frame_0.jpg" declares 60000 x 60000 pixels.
std::string photo60000Project();

inline std::string asString(const std::vector<std::uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace testsupport
