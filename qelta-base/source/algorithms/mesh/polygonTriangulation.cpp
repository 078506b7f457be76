/*
 * Turns an outer ring and its holes into one closed ring, then cuts triangles off that ring until
 * three corners remain. The signed area of the outer ring fixes a sign that every later turn test
 * is multiplied by, so both directions share one code path. Holes are spliced in one after
 * another, each seeing the ring as the earlier ones left it, and only then is the linked list over
 * the corners built. Corners keep their ids throughout, so a corner doubled by a bridge yields the
 * same id twice.
 */
#include "algorithms/mesh/polygonTriangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qelta::algorithms {

namespace {

// Twice the signed area of a, b, c: positive when c lies left of the line from a to b, zero when
// the three are collinear.
double cross(const ringPoint& a, const ringPoint& b, const ringPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// True only for a proper crossing, where each segment has its ends strictly on opposite sides of
// the other. A touch or a collinear overlap makes a product zero and counts as no crossing.
bool segmentsCross(const ringPoint& a, const ringPoint& b, const ringPoint& c, const ringPoint& d)
{
    const double d1 = cross(a, b, c), d2 = cross(a, b, d), d3 = cross(c, d, a), d4 = cross(c, d, b);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

bool samePlace(const ringPoint& a, const ringPoint& b)
{
    return a.x == b.x && a.y == b.y;
}

// Joins a hole to the ring by a bridge from the hole's rightmost point to the nearest ring point
// that the bridge can reach without crossing any edge.
void joinHole(polygonRing& ring, const polygonRing& hole, const std::vector<polygonRing>& others)
{
    std::size_t m = 0;
    for (std::size_t i = 1; i < hole.size(); ++i)
        if (hole[i].x > hole[m].x)
            m = i;
    const ringPoint& M = hole[m];
    std::vector<std::size_t> order(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i)
        order[i] = i;
    auto dist2 = [&](std::size_t i) {
        const double dx = ring[i].x - M.x, dy = ring[i].y - M.y;
        return dx * dx + dy * dy;
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dist2(a) < dist2(b); });
    auto crossesRing = [&](const polygonRing& r, const ringPoint& P) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            const auto& a = r[i];
            const auto& b = r[(i + 1) % r.size()];
            // Edges that meet the bridge at one of its ends are skipped. The comparison is by
            // position, not index, so the doubled corners of earlier bridges are covered too.
            if (samePlace(a, P) || samePlace(b, P) || samePlace(a, M) || samePlace(b, M))
                continue;
            if (segmentsCross(M, P, a, b))
                return true;
        }
        return false;
    };
    // If every ring point is blocked, the nearest one stays the bridge.
    std::size_t bridge = order.front();
    for (std::size_t i : order) {
        bool blocked = crossesRing(ring, ring[i]) || crossesRing(hole, ring[i]);
        for (const auto& o : others)
            blocked = blocked || crossesRing(o, ring[i]);
        if (!blocked) {
            bridge = i;
            break;
        }
    }
    // The bridge point and the hole's start both appear twice, so the ring grows by the hole's
    // size plus 2. Ring A B C with bridge B and hole p q r starting at r becomes A B r p q r B C.
    polygonRing joined(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(bridge) + 1);
    for (std::size_t k = 0; k <= hole.size(); ++k)
        joined.push_back(hole[(m + k) % hole.size()]);
    joined.insert(joined.end(), ring.begin() + static_cast<std::ptrdiff_t>(bridge), ring.end());
    ring.swap(joined);
}

bool insideTriangle(const ringPoint& p, const ringPoint& a, const ringPoint& b, const ringPoint& c, double sign)
{
    return sign * cross(a, b, p) > 0 && sign * cross(b, c, p) > 0 && sign * cross(c, a, p) > 0;
}

} // namespace

double signedArea2(const polygonRing& ring)
{
    double area = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % ring.size()];
        area += a.x * b.y - b.x * a.y;
    }
    return area;
}

std::vector<std::array<int, 3>> triangulatePolygon(const polygonRing& outer, const std::vector<polygonRing>& holes,
                                                   int& missing)
{
    missing = 0;
    std::vector<std::array<int, 3>> triangles;
    if (outer.size() < 3)
        return triangles;
    const double sign = signedArea2(outer) >= 0.0 ? 1.0 : -1.0;
    polygonRing ring = outer;
    // Holes run against the outer ring; the rightmost ones are joined first.
    std::vector<polygonRing> pending;
    for (const auto& h : holes)
        if (h.size() >= 3) {
            pending.push_back(h);
            if ((signedArea2(pending.back()) >= 0.0) == (sign > 0.0))
                std::reverse(pending.back().begin(), pending.back().end());
        }
    std::sort(pending.begin(), pending.end(), [](const polygonRing& a, const polygonRing& b) {
        auto maxX = [](const polygonRing& r) {
            double m = -std::numeric_limits<double>::infinity();
            for (const auto& p : r)
                m = std::max(m, p.x);
            return m;
        };
        return maxX(a) > maxX(b);
    });
    // The holes still waiting are passed along so that a bridge does not cut through them; those
    // already joined are tested as part of the ring.
    for (std::size_t i = 0; i < pending.size(); ++i) {
        std::vector<polygonRing> rest(pending.begin() + static_cast<std::ptrdiff_t>(i) + 1, pending.end());
        joinHole(ring, pending[i], rest);
    }

    // Ear clipping over a linked list of the ring.
    const std::size_t n = ring.size();
    std::vector<std::size_t> prev(n), next(n);
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    std::size_t left = n, cur = 0, stalled = 0;
    // After a full turn without an ear, flat ears (collinear corners, the doubled ends of a
    // bridge) are taken too; they keep the boundary closed.
    bool flatEars = false;
    while (left > 3) {
        const std::size_t a = prev[cur], b = cur, c = next[cur];
        const double turn = sign * cross(ring[a], ring[b], ring[c]);
        bool ear = flatEars ? turn >= 0 : turn > 0;
        // Walks the remaining corners from after c round to a. Corners at the same place as a, b
        // or c cannot block the ear, since bridges leave such doubles.
        for (std::size_t p = next[c]; ear && p != a; p = next[p])
            if (!samePlace(ring[p], ring[a]) && !samePlace(ring[p], ring[b]) && !samePlace(ring[p], ring[c]) &&
                insideTriangle(ring[p], ring[a], ring[b], ring[c], sign))
                ear = false;
        if (ear) {
            triangles.push_back({ring[a].id, ring[b].id, ring[c].id});
            next[a] = c;
            prev[c] = a;
            --left;
            cur = c;
            stalled = 0;
            flatEars = false;
            continue;
        }
        cur = next[cur];
        // With 5 corners left, the sixth failure in a row triggers this, and a sixth with flat
        // ears allowed drops a corner.
        if (++stalled > left && !flatEars) {
            flatEars = true;
            stalled = 0;
        } else if (stalled > left) {
            // No ear left (a degenerate or self-touching ring): drop one corner and count the
            // triangle that is missing there.
            const std::size_t drop = cur;
            next[prev[drop]] = next[drop];
            prev[next[drop]] = prev[drop];
            cur = next[drop];
            --left;
            ++missing;
            stalled = 0;
            flatEars = false;
        }
    }
    // Each removed corner gave a triangle or raised the missing count, as this last step does, so
    // the two add up to n - 2. A square with one triangular hole has 4 + 3 + 2 = 9 corners, hence
    // 7.
    const std::size_t a = prev[cur], c = next[cur];
    if (sign * cross(ring[a], ring[cur], ring[c]) != 0.0)
        triangles.push_back({ring[a].id, ring[cur].id, ring[c].id});
    else
        ++missing;
    return triangles;
}

} // namespace qelta::algorithms
