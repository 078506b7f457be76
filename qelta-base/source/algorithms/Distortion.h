// The calibrated lens model of the texture camera: radial (k1, k2, k3) and tangential (p1, p2)
// Brown-Conrady coefficients about a centre, for radii normalised by `norm` pixels. `distort`
// corrects a position measured in a photo. A zero norm is the caller's to refuse (the
// calibration always carries 1000); nothing here throws.
#pragma once

#include <array>
#include <memory>

namespace scanner {

class Distortion {
public:
    static std::shared_ptr<Distortion> create(float norm, float cx, float cy, const std::array<float, 3>& radial,
                                              const std::array<float, 2>& tangential);

    // Corrects one photo position in place (double arithmetic, stored as float).
    void distort(float& x, float& y) const;
    // 1 + k1 r^2 + k2 r^4 + k3 r^6 for a normalised radius r.
    float radialFactor(float r) const;

    float norm, k1, k2, k3, p1, p2, cx, cy;
    // The coefficients for pixel radii: k1 / norm^2, k2 / norm^4, k3 / norm^6, 2 p1 / norm, 2 p2 / norm.
    double K1, K2, K3, P1, P2;

private:
    Distortion(float norm, float cx, float cy, const std::array<float, 3>& radial,
               const std::array<float, 2>& tangential);
};

} // namespace scanner
