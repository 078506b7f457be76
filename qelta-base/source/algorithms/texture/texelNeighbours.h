// The neighbourhood walk of the texture fills (gap growing, inpainting) and the growth they share.
// The neighbours of a texel in a rows x columns image are visited row by row (row - 1 .. row + 1,
// and within a row column - 1 .. column + 1), the texel itself and positions outside the image
// left out. The fills depend on this order, as the texels they queue are filled first in, first out.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace qelta::algorithms {

using texelPosition = std::pair<int, int>; // (row, column)

template <class Visit>
inline void forEachNeighbour(int row, int column, int rows, int columns, Visit&& visit)
{
    for (int r = row - 1; r <= row + 1; ++r)
        for (int c = column - 1; c <= column + 1; ++c)
            if ((r != row || c != column) && r >= 0 && c >= 0 && r < rows && c < columns)
                visit(r, c);
}

// Appends the texels a growth starts from, row by row: the texels off the image border that are
// not filled and have at least three filled neighbours.
template <class Filled>
void queueGrowthSeeds(int rows, int columns, const Filled& filled, std::deque<texelPosition>& queue)
{
    for (int r = 1; r < rows - 1; ++r)
        for (int c = 1; c < columns - 1; ++c) {
            if (filled(r, c))
                continue;
            int around = 0;
            forEachNeighbour(r, c, rows, columns, [&](int nr, int nc) { around += filled(nr, nc) ? 1 : 0; });
            if (around >= 3)
                queue.emplace_back(r, c);
        }
}

// Grows colour from the front of `queue` until it is empty. A queued texel that is not filled yet
// and has at least three coloured neighbours gets their truncated mean colour through
// fill(row, column, mean), which must make it filled; its neighbours not filled then join the back
// of the queue. With fewer it is dropped: a later fill next to it queues it again.
// coloured(row, column) gives a texel's first three channels, or null where it has no colour;
// `emptyNeighbours` is scratch storage.
template <class Filled, class Coloured, class Fill>
void growTexels(int rows, int columns, std::deque<texelPosition>& queue, std::vector<texelPosition>& emptyNeighbours,
                const Filled& filled, const Coloured& coloured, const Fill& fill)
{
    while (!queue.empty()) {
        const auto [r, c] = queue.front();
        queue.pop_front();
        emptyNeighbours.clear();
        if (filled(r, c))
            continue;
        int sum[3] = {0, 0, 0};
        int count = 0;
        forEachNeighbour(r, c, rows, columns, [&](int nr, int nc) {
            if (const std::uint8_t* t = coloured(nr, nc)) {
                for (int k = 0; k < 3; ++k)
                    sum[k] += t[k];
                ++count;
            }
            if (!filled(nr, nc))
                emptyNeighbours.emplace_back(nr, nc);
        });
        if (count < 3)
            continue;
        const std::uint8_t mean[3] = {static_cast<std::uint8_t>(sum[0] / count),
                                      static_cast<std::uint8_t>(sum[1] / count),
                                      static_cast<std::uint8_t>(sum[2] / count)};
        fill(r, c, mean);
        queue.insert(queue.end(), emptyNeighbours.begin(), emptyNeighbours.end());
    }
}

} // namespace qelta::algorithms
