// Exact and approximate geodesic distances on a chart by window propagation. Each chart owns one
// calculator, made as the approximate variant; the chart's distance code refines its shortest
// paths with it when the quality option asks for that.
#pragma once

namespace GeodesicDist {

class CExactOneToAll {
public:
    virtual ~CExactOneToAll() = default;
    bool approximate = false;
};

class CApproximateOneToAll : public CExactOneToAll {
public:
    CApproximateOneToAll() { approximate = true; }
};

} // namespace GeodesicDist
