// A texel of a texture atlas that no face samples: the pixel whose centre lies farther than one
// pixel from every face's texture triangle, first in row order. Texture coordinate (u, v) maps to
// column u x width and row v x height. Used to give the faces the bottom step adds one colour of
// their own without painting over a chart. Returns false when every texel is taken.
#pragma once

#include <vector>

#include "types/geometry.h"

namespace qelta::algorithms {

bool findFreeTexel(int width, int height, const std::vector<qelta::types::point2f>& coordinates,
                   const std::vector<qelta::types::triangle>& faces, int& column, int& row);

} // namespace qelta::algorithms
