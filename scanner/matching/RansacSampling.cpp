/*
 * Works out how many random samples a RANSAC search needs for an outlier percentage, and draws
 * them. A search looks its budget up in the table and calls the sampler once per iteration on one
 * generator, so the seed and the order of calls decide the samples.
 */
#include "scanner/matching/RansacSampling.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

namespace scanner {

namespace {

std::int64_t toInt32Range(double v)
{
    // A count that does not fit in 32 bits becomes the integer-indefinite value, as on the
    // platforms the tables were first computed on.
    if (!(v >= static_cast<double>(INT32_MIN) && v <= static_cast<double>(INT32_MAX)))
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

} // namespace

RansacIterationTable& makeRansacIterationTable(RansacIterationTable& table, int k, double p)
{
    // Without outliers w^k is 1 and log(0) is minus infinity, so the formula would give 0
    // iterations.
    table[0] = 1;
    const double numerator = std::log(1.0 - p);
    for (int i = 1; i < 100; ++i) {
        const double w = (100 - i) * 0.01;
        const double wk = k == 2 ? w * w : std::pow(w, k);
        // For k = 3, p = 0.9973 and i = 50 this is ln(0.0027) / ln(0.875) = 44.3, stored as 45.
        table[static_cast<std::size_t>(i)] = toInt32Range(std::ceil(numerator / std::log(1.0 - wk)));
    }
    return table;
}

SeedSource requireSeeds(SeedSource seeds, const char* user)
{
    if (!seeds)
        throw std::invalid_argument(std::string(user) + " needs a seed source");
    return seeds;
}

ConsensusSampler::ConsensusSampler(std::uint32_t seed, float ratio) : draws_(1.0f, seed), ratio_(ratio) {}

void ConsensusSampler::sample(std::size_t n, std::vector<std::size_t>& out)
{
    out.clear();
    const auto wanted = static_cast<std::size_t>(std::lround(static_cast<float>(n) * ratio_));
    if (wanted >= n) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(i);
        return;
    }
    for (std::size_t t = 0; t < n && out.size() < wanted; ++t) {
        // Once as many indices are left as are still wanted, any draw below 1 passes, so the
        // sample always fills up.
        if (static_cast<float>(n - t) * uniform() < static_cast<float>(wanted - out.size()))
            out.push_back(t);
    }
}

} // namespace scanner
