// The neighbourhood walk of the texture fills (gap growing, inpainting): the up to eight
// neighbours of a texel in a rows x columns image, row by row (row - 1 .. row + 1, and within a
// row column - 1 .. column + 1), the texel itself and positions outside the image left out. The
// fills depend on this order, as the texels they queue are filled first in, first out.
#pragma once

namespace qelta::algorithms {

template <class Visit>
inline void forEachNeighbour(int row, int column, int rows, int columns, Visit&& visit)
{
    for (int r = row - 1; r <= row + 1; ++r)
        for (int c = column - 1; c <= column + 1; ++c)
            if ((r != row || c != column) && r >= 0 && c >= 0 && r < rows && c < columns)
                visit(r, c);
}

} // namespace qelta::algorithms
