// What the RANSAC searches of the scanner library share: the iteration-count table indexed by
// the expected outlier percentage, and the sampler that draws distinct indices in ascending order
// from a Mersenne twister that several threads may share. Seeds come from a `SeedSource` that
// every search must be given (there is no default: a result must be repeatable from what was
// processed). Nothing here throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "scanner/clouds/CloudSampler.h"

namespace scanner {

// Entry i: samples needed to draw at least one all-inlier sample with the table's confidence
// when i percent of the data are outliers.
using RansacIterationTable = std::array<std::int64_t, 100>;

// Entry 0 is 1; entry i is ceil(ln(1 - p) / ln(1 - w^k)) with w = (100 - i) / 100, converted to a
// 32-bit integer (INT32_MIN when it does not fit) and widened. Returns `table`.
RansacIterationTable& makeRansacIterationTable(RansacIterationTable& table, int k, double p);

using SeedSource = std::function<std::uint32_t()>;

// `seeds` itself, or std::invalid_argument naming `user` when it is empty.
SeedSource requireSeeds(SeedSource seeds, const char* user);

class ConsensusSampler {
public:
    // `ratio` times the population size, to the nearest integer, is the sample size.
    ConsensusSampler(std::uint32_t seed, float ratio);
    ConsensusSampler(const ConsensusSampler&) = delete;
    ConsensusSampler& operator=(const ConsensusSampler&) = delete;

    // Distinct ascending indices below n: all of them when the sample size equals n, otherwise a
    // selection sample (Knuth's algorithm S). Every draw happens under the spin lock.
    void sample(std::size_t n, std::vector<std::size_t>& out);
    // The generator's next 32-bit output times 2^-32 in float, drawn again when that is 1.
    float uniform() { return draws_.drawUnit(); }

private:
    CloudSampler draws_; // the spin-locked Mersenne twister of the cloud sampling
    float ratio_;
};

} // namespace scanner
