// Gap filling of the blended texture: colour grows texel by texel from the charts into the
// uncovered texels around them (the gutter and the background), then the gaps still left (inside
// the charts, or out of the growth's reach) are inpainted.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "algorithms/parallelFor.h"
#include "algorithms/texture/textureBlender.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

cv::Mat fillTextureGaps(cv::Mat& texture, cv::Mat& mask)
{
    const int rows = texture.rows, columns = texture.cols;
    const int threads = processorCount();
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
    }
    std::vector<std::int32_t>().swap(queue);

    // The colours, and the holes where no colour is (255 - alpha), in one pass.
    cv::Mat colours(rows, columns, CV_8UC3), holes(rows, columns, CV_8UC1), result;
    parallelBlocks(threads, 0, rows, 16, [&](int, long long from, long long to) {
        for (long long r = from; r < to; ++r) {
            const cv::Vec4b* in = texture.ptr<cv::Vec4b>(static_cast<int>(r));
            cv::Vec3b* colour = colours.ptr<cv::Vec3b>(static_cast<int>(r));
            std::uint8_t* hole = holes.ptr<std::uint8_t>(static_cast<int>(r));
            for (int c = 0; c < columns; ++c) {
                colour[c] = cv::Vec3b(in[c][0], in[c][1], in[c][2]);
                hole[c] = static_cast<std::uint8_t>(255 - in[c][3]);
            }
        }
    });
    cv::inpaint(colours, holes, result, 10.0, cv::INPAINT_TELEA);
    cv::flip(result, result, 0); // in place: no second image of the texture's size
    return result;
}

void textureBlender::fillGaps(cv::Mat& mask)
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
    photo.setImage(std::make_shared<cv::Mat>(fillTextureGaps(*texture, mask)));
}

} // namespace qelta::algorithms
