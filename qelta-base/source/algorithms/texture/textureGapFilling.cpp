// Gap filling of the blended texture: colour grows texel by texel from the charts into the
// uncovered texels around them (the gutter and the background), then the gaps still left (inside
// the charts, or out of the growth's reach) are inpainted.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "algorithms/parallelFor.h"
#include "algorithms/texture/textureBlender.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

cv::Mat fillTextureGaps(cv::Mat& texture, cv::Mat& mask, qelta::types::iProgress* progress)
{
    const int rows = texture.rows, columns = texture.cols;
    const int threads = arenaThreads();
    if (!texture.isContinuous())
        texture = texture.clone();
    if (!mask.isContinuous())
        mask = mask.clone();
    // Growth covers the mask (texels inside an atlas triangle count as filled); only texels that
    // carry a colour (alpha not 0) lend it to their neighbours. Texels are numbered row by row.
    std::uint8_t* filled = mask.data;
    cv::Vec4b* texels = texture.ptr<cv::Vec4b>();

    // The seeds, row by row: each row's found on its own, then joined in row order.
    std::vector<std::vector<std::int32_t>> seedsOfRow(static_cast<std::size_t>(std::max(rows, 0)));
    parallelBlocks(threads, 1, rows - 1, 16, [&](int, long long from, long long to) {
        for (long long r = from; r < to; ++r)
            for (int c = 1; c < columns - 1; ++c) {
                const std::int32_t i = static_cast<std::int32_t>(r) * columns + c;
                if (filled[i])
                    continue;
                const std::uint8_t* above = filled + i - columns;
                const std::uint8_t* below = filled + i + columns;
                const int around = (above[-1] != 0) + (above[0] != 0) + (above[1] != 0) + (filled[i - 1] != 0) +
                                   (filled[i + 1] != 0) + (below[-1] != 0) + (below[0] != 0) + (below[1] != 0);
                if (around >= 3)
                    seedsOfRow[static_cast<std::size_t>(r)].push_back(i);
            }
    });
    // First in, first out: a vector read from `head` on, its consumed front dropped now and then.
    std::vector<std::int32_t> queue;
    for (auto& seeds : seedsOfRow) {
        queue.insert(queue.end(), seeds.begin(), seeds.end());
        std::vector<std::int32_t>().swap(seeds);
    }
    std::size_t head = 0;
    std::int32_t uncovered[8];
    // The growth's progress: the share of the texels uncovered at its start that it has filled
    // (the rest, out of its reach, are inpainted).
    const std::size_t toFill = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) -
                               static_cast<std::size_t>(cv::countNonZero(mask));
    std::size_t grown = 0;
    while (head < queue.size()) {
        if (head >= (1u << 20) && 2 * head >= queue.size()) {
            queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        const std::int32_t i = queue[head++];
        if (filled[i])
            continue;
        const int r = i / columns, c = i % columns;
        int sum[3] = {0, 0, 0};
        int count = 0, empty = 0;
        // The neighbours row by row, the texel itself and positions outside the image left out.
        for (int nr = r - 1; nr <= r + 1; ++nr) {
            if (nr < 0 || nr >= rows)
                continue;
            for (int nc = c - 1; nc <= c + 1; ++nc) {
                if (nc < 0 || nc >= columns || (nr == r && nc == c))
                    continue;
                const std::int32_t n = nr * columns + nc;
                const cv::Vec4b& t = texels[n];
                if (t[3] != 0) {
                    sum[0] += t[0];
                    sum[1] += t[1];
                    sum[2] += t[2];
                    ++count;
                }
                if (!filled[n])
                    uncovered[empty++] = n;
            }
        }
        if (count < 3)
            continue; // a later fill next to it queues it again
        texels[i] = cv::Vec4b(static_cast<std::uint8_t>(sum[0] / count), static_cast<std::uint8_t>(sum[1] / count),
                              static_cast<std::uint8_t>(sum[2] / count), 255);
        filled[i] = 255;
        queue.insert(queue.end(), uncovered, uncovered + empty);
        if (progress && (++grown & 0x3FFFF) == 0 && toFill > 0)
            progress->progress(static_cast<int>(40.0 * static_cast<double>(grown) / static_cast<double>(toFill)));
    }
    std::vector<std::int32_t>().swap(queue);
    if (progress)
        progress->progress(40);

    // The colours, already flipped (first row last), and the holes where no colour is (255 -
    // alpha), in one pass; the holes' positions row by row.
    cv::Mat result(rows, columns, CV_8UC3), holes(rows, columns, CV_8UC1);
    std::vector<std::vector<int>> holesOfRow(static_cast<std::size_t>(std::max(rows, 0)));
    parallelBlocks(threads, 0, rows, 16, [&](int, long long from, long long to) {
        for (long long r = from; r < to; ++r) {
            const cv::Vec4b* in = texture.ptr<cv::Vec4b>(static_cast<int>(r));
            cv::Vec3b* colour = result.ptr<cv::Vec3b>(rows - 1 - static_cast<int>(r));
            std::uint8_t* hole = holes.ptr<std::uint8_t>(static_cast<int>(r));
            for (int c = 0; c < columns; ++c) {
                colour[c] = cv::Vec3b(in[c][0], in[c][1], in[c][2]);
                hole[c] = static_cast<std::uint8_t>(255 - in[c][3]);
                if (hole[c])
                    holesOfRow[static_cast<std::size_t>(r)].push_back(c);
            }
        }
    });
    if (progress)
        progress->progress(55);
    inpaintHoles(result, holes, holesOfRow, true);
    if (progress)
        progress->progress(100);
    return result;
}

namespace {

constexpr double kInpaintRadius = 10.0;

struct window {
    int x0, y0, x1, y1; // columns x0 .. x1 - 1, rows y0 .. y1 - 1
    bool overlaps(const window& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    void join(const window& o)
    {
        x0 = std::min(x0, o.x0);
        y0 = std::min(y0, o.y0);
        x1 = std::max(x1, o.x1);
        y1 = std::max(y1, o.y1);
    }
};

// Windows that together hold every hole with a margin of `margin` texels around it (clipped to
// the image), no two of them overlapping; none when there are too many to be worth it.
std::vector<window> holeWindows(const std::vector<std::vector<int>>& holesOfRow, int rows, int columns, int margin)
{
    // The holes' cells of margin x margin texels; the window of a cell is the box of its holes
    // widened by the margin. Then overlapping windows are joined until none overlap.
    std::unordered_map<long long, window> cells;
    const long long across = columns / margin + 1;
    for (int r = 0; r < rows; ++r)
        for (const int c : holesOfRow[static_cast<std::size_t>(r)]) {
            const window w{std::max(0, c - margin), std::max(0, r - margin), std::min(columns, c + margin + 1),
                           std::min(rows, r + margin + 1)};
            const auto found = cells.emplace(static_cast<long long>(r / margin) * across + c / margin, w);
            if (!found.second)
                found.first->second.join(w);
            if (cells.size() > 4096)
                return {};
        }
    std::vector<window> windows;
    windows.reserve(cells.size());
    for (const auto& cell : cells)
        windows.push_back(cell.second);
    for (bool joined = true; joined;) {
        joined = false;
        for (std::size_t i = 0; i < windows.size(); ++i)
            for (std::size_t j = i + 1; j < windows.size();) {
                if (windows[i].overlaps(windows[j])) {
                    windows[i].join(windows[j]);
                    windows[j] = windows.back();
                    windows.pop_back();
                    joined = true;
                } else {
                    ++j;
                }
            }
    }
    return windows;
}

} // namespace

void inpaintHoles(cv::Mat& colours, const cv::Mat& holes, const std::vector<std::vector<int>>& holesOfRow,
                  bool flipped)
{
    const int rows = colours.rows, columns = colours.cols;
    // Telea's method decides a hole texel from the texels within the radius around it and their
    // distances, which it computes within the radius around the holes, one texel more for their
    // gradient. Holes whose such reaches do not meet are inpainted alike on their own, in the same
    // order among themselves; so each window of holes, with a margin wider than twice the reach,
    // is inpainted alone, and the texture gives the same result as when inpainted whole.
    const int reach = cvRound(kInpaintRadius) + 2;
    std::vector<window> windows;
    std::size_t count = 0;
    for (const auto& row : holesOfRow)
        count += row.size();
    if (count == 0)
        return;
    if (count < colours.total() / 4)
        windows = holeWindows(holesOfRow, rows, columns, 2 * reach);
    if (windows.empty())
        windows.push_back({0, 0, columns, rows});
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(windows.size()), 1, [&](int, long long from, long long to) {
        for (long long i = from; i < to; ++i) {
            const window& w = windows[static_cast<std::size_t>(i)];
            const cv::Rect box(w.x0, w.y0, w.x1 - w.x0, w.y1 - w.y0);
            const cv::Rect stored = flipped ? cv::Rect(w.x0, rows - w.y1, box.width, box.height) : box;
            cv::Mat part, inpainted;
            if (flipped)
                cv::flip(colours(stored), part, 0);
            else
                part = colours(stored);
            cv::inpaint(part, holes(box), inpainted, kInpaintRadius, cv::INPAINT_TELEA);
            if (flipped)
                cv::flip(inpainted, colours(stored), 0);
            else
                inpainted.copyTo(colours(stored));
        }
    });
}

void textureBlender::fillGaps(cv::Mat& mask, qelta::types::iProgress& progress)
{
    auto& photo = mesh->photo();
    std::shared_ptr<cv::Mat> texture = photo.getImage();
    if (!texture || texture->empty())
        return;
    if (texture->type() != CV_8UC4) {
        auto converted = std::make_shared<cv::Mat>();
        cv::cvtColor(*texture, *converted, texture->channels() == 1 ? cv::COLOR_GRAY2BGRA : cv::COLOR_BGR2BGRA);
        texture = converted;
    }
    photo.setImage(std::make_shared<cv::Mat>(fillTextureGaps(*texture, mask, &progress)));
}

} // namespace qelta::algorithms
