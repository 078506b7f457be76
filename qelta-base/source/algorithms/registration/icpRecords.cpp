/*
 * Builds the settings that steer an ICP run, by type code or widened for a coarse pass, and the
 * seeds for its random draws.
 */
#include "algorithms/registration/icpRecords.h"

namespace qelta::algorithms {

icp_settings::icp_settings(std::int32_t type)
{
    if (type == 1)
        max_distance = 4.0f;
    else if (type == 2)
        max_distance = 8.0f;
    // Squared after the branches, so it follows the chosen limit: 16 for type 1, 64 for type 2,
    // 225 otherwise.
    search_radius = max_distance * max_distance;
}

icpSettingsPtr makeDefaultIcpSettings()
{
    return makeIcpSettings(0);
}

icpSettingsPtr makeIcpSettings(std::int32_t type)
{
    return std::make_shared<icp_settings>(type);
}

icpSettingsPtr makeCoarseIcpSettings(std::int32_t type)
{
    auto s = makeIcpSettings(type);
    s->sample_fraction = 0.1f;
    s->max_iterations = 10;
    s->max_distance *= 4.0f;
    // The constructor squared the unscaled limit; type 2 now has 32, so 1024 replaces 64.
    s->search_radius = s->max_distance * s->max_distance;
    return s;
}

std::uint64_t registrationSeed(std::initializer_list<std::uint64_t> values)
{
    // splitmix64's finaliser over a running sum: cheap, and every bit of every value reaches
    // every bit of the seed.
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    for (const std::uint64_t v : values) {
        // The previous seed enters each round, so order counts and a trailing 0 still mixes again.
        std::uint64_t z = seed + v + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        seed = z ^ (z >> 31);
    }
    return seed;
}

icp_correspondence::icp_correspondence(const point3f& s, const point3f& t, float squaredDistance)
    : source(s), target(t), squared_distance(squaredDistance)
{
}

} // namespace qelta::algorithms
