// What the WebP library holds while it decodes a lossless (VP8L) image stream besides the picture
// itself: a table for each of the stream's groups of prefix codes, and the small pictures the
// stream carries before its pixels (the transforms' data and the map of which group codes which
// block of pixels). The number of groups is told only by that map, which is itself coded: it is
// read here as the library reads it, up to the first pixel of the picture. Never throws but
// std::bad_alloc (the map is held while it is read: a quarter of the picture's side each way at
// most).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelta::types {

struct webpLosslessCost {
    std::uint64_t groups = 0; // groups of prefix codes, as the library allocates them
    int cacheBits = 0; // the colour cache of the picture's codes (0: none)
    std::uint64_t subPicturePixels = 0; // the pixels of the small pictures before the picture's own
    std::uint64_t tableBytes = 0; // what the groups' tables take
};

// Reads the lossless stream of width x height pixels at `bytes`: with its header (the signature
// byte and the sizes, a "VP8L" chunk) or without it (the alpha of a lossy picture, an "ALPH" chunk
// coded losslessly). False when the stream is damaged before its first pixel.
bool reckonWebpLossless(const std::uint8_t* bytes, std::size_t size, bool withHeader, std::uint32_t width,
                        std::uint32_t height, webpLosslessCost& cost);

// What a stream of width x height pixels can hold at most: a group for each block of 4 x 4 pixels
// (65,536 at most), with the largest colour cache, and the small pictures of a block each.
webpLosslessCost webpLosslessWorstCost(std::uint32_t width, std::uint32_t height);

} // namespace qelta::types
