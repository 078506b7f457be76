/*
 * Turns measured photo positions into corrected ones. The constructor folds the powers of norm
 * into K1 to P2 once, so distort can work on plain pixel offsets from the centre. By contrast,
 * radialFactor uses the unscaled k1 to k3 and needs a radius already divided by norm.
 */
#include "algorithms/Distortion.h"

namespace scanner {

std::shared_ptr<Distortion> Distortion::create(float norm, float cx, float cy, const std::array<float, 3>& radial,
                                               const std::array<float, 2>& tangential)
{
    return std::shared_ptr<Distortion>(new Distortion(norm, cx, cy, radial, tangential));
}

Distortion::Distortion(float norm_, float cx_, float cy_, const std::array<float, 3>& radial,
                       const std::array<float, 2>& tangential)
    : norm(norm_), k1(radial[0]), k2(radial[1]), k3(radial[2]), p1(tangential[0]), p2(tangential[1]), cx(cx_), cy(cy_)
{
    const double inv = 1.0 / double(norm);
    const double inv2 = inv * inv;
    K1 = k1 * inv2;
    K2 = k2 * inv2 * inv2;
    K3 = k3 * inv2 * inv2 * inv2;
    P1 = p1 * 2.0 * inv;
    P2 = p2 * 2.0 * inv;
}

void Distortion::distort(float& x, float& y) const
{
    const double dx = double(x) - cx, dy = double(y) - cy;
    const double r2 = dx * dx + dy * dy;
    const double f = ((K3 * r2 + K2) * r2 + K1) * r2;
    // P2 already holds the factor 2, hence r2 / 2: the term equals p2 * (r2 + 2 * dx * dx) / norm.
    const double nx = x + f * dx + P2 * (r2 / 2 + dx * dx) + P1 * dx * dy;
    const double ny = y + f * dy + P1 * (r2 / 2 + dy * dy) + P2 * dx * dy;
    x = float(nx);
    y = float(ny);
}

float Distortion::radialFactor(float r) const
{
    const float r2 = r * r;
    return 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
}

} // namespace scanner
