// Gap filling of the blended texture: colour grows texel by texel from the charts into the
// uncovered texels around them (the gutter and the background), then the gaps still left (inside
// the charts, or out of the growth's reach) are inpainted.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <numeric>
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
    qelta::types::progressRange inpainting(progress, 55, 100);
    inpaintHoles(result, holes, holesOfRow, true, progress ? &inpainting : nullptr);
    if (progress)
        progress->progress(100);
    return result;
}

namespace {

constexpr double kInpaintRadius = 10.0;

} // namespace

void inpaintHoles(cv::Mat& colours, const cv::Mat& holes, const std::vector<std::vector<int>>& holesOfRow,
                  bool flipped, qelta::types::iProgress* progress)
{
    const int rows = colours.rows;
    // Telea's method decides a hole texel from the texels within the radius around it and their
    // distances, which it computes within the radius around the holes, one texel more for their
    // gradient: nothing it reads or computes for a hole lies farther than `reach` from it. Holes
    // whose reaches do not meet are inpainted alike on their own, in the same order among
    // themselves. So the holes are taken in groups, the parts of the holes widened by `reach` (two
    // groups are more than twice the reach apart), each group in the window of its widened part,
    // with the group's own holes as the mask: the texture gives the same result as when inpainted
    // whole. (The method may read a hole's own colour before it fills it, as next to the image's
    // edges: a group's holes keep their colours until it inpaints them.) A group does not read the
    // holes of another, which may lie in its window: they are written meanwhile by their own
    // group, and taken as black here (out of reach, never used).
    const int reach = cvRound(kInpaintRadius) + 2;
    std::size_t count = 0;
    for (const auto& row : holesOfRow)
        count += row.size();
    if (count == 0)
        return;
    cv::Mat groupOf, boxes, centres;
    {
        cv::Mat widened;
        cv::dilate(holes, widened, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)));
        cv::connectedComponentsWithStats(widened, groupOf, boxes, centres, 8, CV_32S);
    }
    // (group 0 is the texels out of every hole's reach)
    std::vector<std::size_t> holesOfGroup(static_cast<std::size_t>(boxes.rows), 0);
    for (int r = 0; r < rows; ++r) {
        const int* group = groupOf.ptr<int>(r);
        for (const int c : holesOfRow[static_cast<std::size_t>(r)])
            ++holesOfGroup[static_cast<std::size_t>(group[c])];
    }
    // The groups with most holes first (a group takes about as long as it has holes), each taken
    // by the next thread that is free, so that the largest does not start last.
    std::vector<int> order(holesOfGroup.size() - 1);
    std::iota(order.begin(), order.end(), 1);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return holesOfGroup[static_cast<std::size_t>(a)] > holesOfGroup[static_cast<std::size_t>(b)];
    });
    std::atomic<std::size_t> next{0};
    // The share of the holes inpainted, reported rising, one report at a time.
    std::mutex reporting;
    std::size_t inpainted = 0;
    int reported = 0;
    const int threads = std::min<int>(arenaThreads(), static_cast<int>(order.size()));
    parallelBlocks(threads, 0, threads, 1, [&](int, long long, long long) {
        for (std::size_t k; (k = next++) < order.size();) {
            const int g = order[k];
            const cv::Rect box(boxes.at<int>(g, cv::CC_STAT_LEFT), boxes.at<int>(g, cv::CC_STAT_TOP),
                               boxes.at<int>(g, cv::CC_STAT_WIDTH), boxes.at<int>(g, cv::CC_STAT_HEIGHT));
            cv::Mat part(box.size(), CV_8UC3), own(box.size(), CV_8UC1), result;
            for (int y = 0; y < box.height; ++y) {
                const int r = box.y + y;
                const cv::Vec3b* colour = colours.ptr<cv::Vec3b>(flipped ? rows - 1 - r : r) + box.x;
                const std::uint8_t* hole = holes.ptr<std::uint8_t>(r) + box.x;
                const int* group = groupOf.ptr<int>(r) + box.x;
                cv::Vec3b* into = part.ptr<cv::Vec3b>(y);
                std::uint8_t* mine = own.ptr<std::uint8_t>(y);
                for (int x = 0; x < box.width; ++x) {
                    const bool other = hole[x] && group[x] != g;
                    mine[x] = hole[x] && !other ? 255 : 0;
                    into[x] = other ? cv::Vec3b(0, 0, 0) : colour[x];
                }
            }
            cv::inpaint(part, own, result, kInpaintRadius, cv::INPAINT_TELEA);
            for (int y = 0; y < box.height; ++y) {
                const int r = box.y + y;
                cv::Vec3b* colour = colours.ptr<cv::Vec3b>(flipped ? rows - 1 - r : r) + box.x;
                const std::uint8_t* mine = own.ptr<std::uint8_t>(y);
                const cv::Vec3b* from = result.ptr<cv::Vec3b>(y);
                for (int x = 0; x < box.width; ++x)
                    if (mine[x])
                        colour[x] = from[x];
            }
            if (progress) {
                const std::lock_guard<std::mutex> hold(reporting);
                inpainted += holesOfGroup[static_cast<std::size_t>(g)];
                const int percent = static_cast<int>(100.0 * static_cast<double>(inpainted) / static_cast<double>(count));
                if (percent > reported) {
                    reported = percent;
                    progress->progress(percent);
                }
            }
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
