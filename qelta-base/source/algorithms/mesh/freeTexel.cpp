/*
 * Looks for a texture pixel that no triangle samples, by marking the pixels on and around each
 * triangle and returning the first unmarked one, row by row from row 0. When all are taken or the
 * size is not positive, it returns false and leaves `column` and `row` as they were.
 */
#include "algorithms/mesh/freeTexel.h"

#include <algorithm>
#include <cmath>

namespace qelta::algorithms {

bool findFreeTexel(int width, int height, const std::vector<qelta::types::point2f>& coordinates,
                   const std::vector<qelta::types::triangle>& faces, int& column, int& row)
{
    if (width <= 0 || height <= 0)
        return false;
    std::vector<char> taken(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (const auto& f : faces) {
        double x[3], y[3];
        bool valid = true;
        for (int i = 0; i < 3; ++i) {
            // A corner index out of range or a coordinate that is not finite drops the whole
            // triangle, before its values are converted to integers.
            if (f[i] >= coordinates.size()) {
                valid = false;
                break;
            }
            x[i] = coordinates[f[i]][0] * width;
            y[i] = coordinates[f[i]][1] * height;
            valid = valid && std::isfinite(x[i]) && std::isfinite(y[i]);
        }
        if (!valid)
            continue;
        // Pixels near the triangle count as sampled (bilinear filtering reaches one pixel out).
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({x[0], x[1], x[2]}))) - 1);
        const int x1 = std::min(width - 1, static_cast<int>(std::floor(std::max({x[0], x[1], x[2]}))) + 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({y[0], y[1], y[2]}))) - 1);
        const int y1 = std::min(height - 1, static_cast<int>(std::floor(std::max({y[0], y[1], y[2]}))) + 1);
        // Twice the signed area in pixels. Its sign gives the winding, which is used below to make
        // the inside positive for both orientations.
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        for (int py = y0; py <= y1; ++py)
            for (int px = x0; px <= x1; ++px) {
                const double cx = px + 0.5, cy = py + 0.5;
                // A triangle without area has no inside to measure against, so its whole padded
                // box is marked.
                bool near = std::abs(area) < 1e-12;
                if (!near) {
                    // Signed distances to the three edges, positive inside.
                    near = true;
                    for (int i = 0; i < 3 && near; ++i) {
                        const int j = (i + 1) % 3;
                        const double ex = x[j] - x[i], ey = y[j] - y[i];
                        const double length = std::sqrt(ex * ex + ey * ey);
                        const double side = (ex * (cy - y[i]) - ey * (cx - x[i])) * (area > 0 ? 1.0 : -1.0);
                        // A pixel centre up to 1.5 pixels outside an edge still counts as near: at
                        // 1 pixel it is taken, at 2 it stays free.
                        near = length == 0.0 || side / length > -1.5;
                    }
                }
                if (near)
                    taken[static_cast<std::size_t>(py) * width + px] = 1;
            }
    }
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px)
            if (!taken[static_cast<std::size_t>(py) * width + px]) {
                column = px;
                row = py;
                return true;
            }
    return false;
}

} // namespace qelta::algorithms
