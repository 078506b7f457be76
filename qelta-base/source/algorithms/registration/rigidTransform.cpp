/*
 * Computes rigid motions from point pairs in three ways: a two-pass point-to-plane step, a
 * closed-form fit, and a marker search built on that fit. `estimatePointToPlaneTransform` gathers
 * 6x6 normal equations in blocks, solves them in each pass and composes the two motions.
 * `estimateRigidTransform` hands the cross-covariance of the centred pairs to `hornRotation` and
 * derives the translation from the centroids. `matchMarkers` walks the distance tables of
 * `markerSignature` to propose pairs, then calls `estimateRigidTransform` on triples and again on
 * the set they agree on. No state is kept between calls.
 */
#include "algorithms/registration/rigidTransform.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include "algorithms/registration/registrationMath.h"

namespace qelta::algorithms {

namespace {

using Vec6 = Eigen::Matrix<double, 6, 1>;
using Mat6 = Eigen::Matrix<double, 6, 6>;

bool usable(const icp_correspondence& c)
{
    // The weight is only a switch: a pair with a non-zero weight enters the sums unscaled,
    // whatever the size of the weight.
    return c.weight != 0.0;
}

Eigen::Vector3d toVec(const point3f& p)
{
    return {p[0], p[1], p[2]};
}

// Rx(a) . Ry(b) . Rz(g).
Mat3 eulerXYZ(double a, double b, double g)
{
    // For small angles this product is close to the identity plus the cross-product matrix of (a,
    // b, g), so the linear solution can be used directly as the three angles.
    const double sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    const double sg = std::sin(g), cg = std::cos(g);
    Mat3 r;
    r << cg * cb, -sg * cb, sb,
         sg * ca + sb * sa * cg, cg * ca - sb * sa * sg, -cb * sa,
         sg * sa - sb * ca * cg, cg * sa + sb * ca * sg, cb * ca;
    return r;
}

// The sum of part(from, to) over fixed blocks of the n correspondences, folded in block order: the
// same value however `run` spreads the blocks over threads.
template <class T, class Part>
T blockSum(std::size_t n, const blockRunner& run, Part&& part)
{
    constexpr std::size_t kBlock = 4096;
    // Rounded up: n = 10000 gives 14095 / 4096 = 3 blocks, covering 0-4096, 4096-8192 and
    // 8192-10000. With n = 0 there are 0 blocks, and the direct call below returns the sum of an
    // empty range.
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    if (blocks <= 1)
        return part(std::size_t(0), n);
    // Each block writes only its own slot, so threads need no lock; the fold must wait until `run`
    // has returned.
    std::vector<T> sums(blocks);
    const std::function<void(std::size_t)> block = [&](std::size_t b) {
        sums[b] = part(b * kBlock, std::min(n, (b + 1) * kBlock));
    };
    if (run) {
        run(blocks, block);
    } else {
        for (std::size_t b = 0; b < blocks; ++b)
            block(b);
    }
    T total = sums[0];
    for (std::size_t b = 1; b < blocks; ++b)
        total += sums[b];
    return total;
}

// The normal equations of the linearised point-to-plane problem.
struct normalEquations {
    Mat6 A = Mat6::Zero();
    Vec6 b = Vec6::Zero();
    normalEquations& operator+=(const normalEquations& o)
    {
        A += o.A;
        b += o.b;
        return *this;
    }
};

} // namespace

float estimatePointToPlaneTransform(const icpCorrespondences& correspondences, matrix4d& step,
                                    const icpCorrespondences& features, float featureWeight, const blockRunner& run)
{
    std::size_t used = 0;
    point3f sum(0.f, 0.f, 0.f);
    for (const auto& c : correspondences) {
        if (usable(c)) {
            ++used;
            sum += c.source;
        }
    }
    if (used < 3)
        return 0.0f;
    const point3f centroid = sum / static_cast<float>(used);

    Mat4 M = Mat4::Identity();
    for (int pass = 1; pass <= 2; ++pass) {
        // The second pass linearises again around the first pass's result.
        const point3f c = pass == 1 ? centroid : applyPoint(M, centroid);
        auto moved = [&](const point3f& p) { return pass == 1 ? p : applyPoint(M, p); };

        const normalEquations sums = blockSum<normalEquations>(correspondences.size(), run, [&](std::size_t from, std::size_t to) {
            // Only the upper triangle: the products are symmetric, the lower one is copied below.
            normalEquations e;
            for (std::size_t i = from; i < to; ++i) {
                const auto& k = correspondences[i];
                if (!usable(k))
                    continue;
                const point3f s = moved(k.source);
                const point3f& n = k.target_normal;
                // A small rotation w about c shifts s by w x (s - c), and the part of that along n
                // is w . ((s - c) x n). So `arm` holds the coefficients of the three angles and n
                // those of the translation, which fixes the order of the unknowns: x[0..2]
                // rotation, x[3..5] translation.
                const point3f arm = (s - c) % n;
                const double a[6] = {arm[0], arm[1], arm[2], n[0], n[1], n[2]};
                const double r = static_cast<double>((k.target - s) | n);
                for (int row = 0; row < 6; ++row) {
                    for (int col = row; col < 6; ++col)
                        e.A(row, col) += a[row] * a[col];
                    e.b[row] += a[row] * r;
                }
            }
            return e;
        });
        // Mirrors the upper triangle into the lower one, since the feature terms and the QR below
        // work on the full matrix.
        Mat6 A = sums.A.selfadjointView<Eigen::Upper>();
        Vec6 b = sums.b;
        if (!features.empty()) {
            // With 10 features, 1000 correspondences and a weight of 0.5, the surface terms are
            // scaled by 10 / 500 = 0.02. The count includes pairs of weight 0. A zero weight
            // leaves the surface terms unscaled instead of dividing by zero.
            const double denominator = static_cast<double>(correspondences.size()) * featureWeight;
            if (denominator != 0.0) {
                const double g = static_cast<double>(features.size()) / denominator;
                A *= g;
                b *= g;
            }
            for (const auto& f : features) {
                const Eigen::Vector3d s = toVec(moved(f.source));
                const Eigen::Vector3d d = toVec(f.target) - s;
                const Eigen::Vector3d arm = s - toVec(c);
                Eigen::Matrix<double, 3, 6> J;
                Mat3 cross;
                cross << 0, -arm.z(), arm.y(), arm.z(), 0, -arm.x(), -arm.y(), arm.x(), 0;
                // `cross` times w is arm x w, while the rotation shifts the point by w x arm,
                // hence the minus sign.
                J.leftCols<3>() = -cross;
                J.rightCols<3>() = Mat3::Identity();
                A += J.transpose() * J;
                b += J.transpose() * d;
            }
        }
        // A becomes singular when the pairs leave a motion open, such as sliding along a single
        // plane; column pivoting moves the weakly determined unknowns to the end of the
        // factorisation.
        const Vec6 x = A.colPivHouseholderQr().solve(b);
        const Mat3 R = eulerXYZ(x[0], x[1], x[2]);
        // The rotation acts about the centroid: p -> R (p - c) + c + t.
        const Eigen::Vector3d cd = toVec(c);
        Mat4 S = Mat4::Identity();
        S.topLeftCorner<3, 3>() = R;
        // Folds the centre into the translation column. With c = (1, 0, 0), a quarter turn about z
        // and no shift, R c is (0, 1, 0) and the column (1, -1, 0), so c maps onto itself.
        S.topRightCorner<3, 1>() = x.tail<3>() + cd - R * cd;
        // S was solved for points already moved by M, so it has to be multiplied from the left.
        M = S * M;
    }

    // The residual is measured with the composed M and includes pairs of weight 0, which the solve
    // skipped; the division below therefore uses the full count.
    const double squares = blockSum<double>(correspondences.size(), run, [&](std::size_t from, std::size_t to) {
        double sum = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const auto& k = correspondences[i];
            const float r = (applyPoint(M, k.source) - k.target) | k.target_normal;
            sum += static_cast<double>(r) * r;
        }
        return sum;
    });
    step = fromMat4(M);
    return static_cast<float>(std::sqrt(squares / static_cast<double>(correspondences.size())));
}

Eigen::Matrix3d hornRotation(const Eigen::Matrix3f& S)
{
    const float xx = S(0, 0), xy = S(0, 1), xz = S(0, 2);
    const float yx = S(1, 0), yy = S(1, 1), yz = S(1, 2);
    const float zx = S(2, 0), zy = S(2, 1), zz = S(2, 2);
    Eigen::Matrix4f N;
    // For S equal to the identity N is diag(3, -1, -1, -1): the largest eigenvalue 3 has the
    // eigenvector (1, 0, 0, 0), which is the identity rotation. S must have sources in its rows
    // and targets in its columns; transposing it yields the inverse rotation.
    N << xx + yy + zz, yz - zy, zx - xz, xy - yx,
         yz - zy, xx - yy - zz, xy + yx, zx + xz,
         zx - xz, xy + yx, -xx + yy - zz, yz + zy,
         xy - yx, zx + xz, yz + zy, -xx - yy + zz;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(N.cast<double>());
    const Eigen::Vector4d q = solver.eigenvectors().col(3); // eigenvalues ascend
    // Eigen's constructor takes the scalar part first, matching the row order of N. The sign of
    // the eigenvector is arbitrary but harmless, as q and -q give the same rotation.
    return Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
}

bool estimateRigidTransform(const icpCorrespondences& correspondences, matrix4d& transform)
{
    transform = qelta::types::identity4d();
    std::size_t used = 0;
    point3f sourceSum(0.f, 0.f, 0.f), targetSum(0.f, 0.f, 0.f);
    for (const auto& c : correspondences) {
        if (usable(c)) {
            ++used;
            sourceSum += c.source;
            targetSum += c.target;
        }
    }
    if (used < 3)
        return false;
    const point3f p = sourceSum / static_cast<float>(used);
    const point3f q = targetSum / static_cast<float>(used);
    // Both centroids have to be known before this second loop, because S is built from offsets to
    // them.
    Eigen::Matrix3f S = Eigen::Matrix3f::Zero();
    for (const auto& c : correspondences) {
        if (!usable(c))
            continue;
        const point3f a = c.source - p, b = c.target - q;
        S += Eigen::Vector3f(a[0], a[1], a[2]) * Eigen::Vector3f(b[0], b[1], b[2]).transpose();
    }
    const Mat3 R = hornRotation(S);
    const Eigen::Vector3d Rp = R * toVec(p);
    Mat4 T = Mat4::Identity();
    T.topLeftCorner<3, 3>() = R;
    // The translation takes the rotated source centroid onto the target centroid. It is computed
    // in float, so it carries float precision although the matrix holds doubles.
    for (int i = 0; i < 3; ++i)
        T(i, 3) = static_cast<float>(q[i] - static_cast<float>(Rp[i]));
    transform = fromMat4(T);
    return true;
}

std::vector<std::map<float, std::uint64_t>> markerSignature(const std::vector<point3f>& markers)
{
    std::vector<std::map<float, std::uint64_t>> signature(markers.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        for (std::size_t j = i + 1; j < markers.size(); ++j) {
            // Markers (0,0,0), (3,0,0) and (0,4,0) give {3:1, 4:2}, {3:0, 5:2} and {4:0, 5:1}. The
            // map keeps the distances ascending, which the merge in `matchMarkers` depends on.
            const float d = (markers[i] - markers[j]).norm();
            signature[i][d] = j;
            signature[j][d] = i;
        }
    }
    return signature;
}

namespace {

constexpr float kMarkerTolerance = 3.0f;

using MarkerPair = std::pair<std::uint64_t, std::uint64_t>; // source index, target index

double meanPairDistance(const std::vector<point3f>& a, const std::vector<point3f>& b,
                        const std::vector<MarkerPair>& pairs)
{
    // Measures the pairs where they lie, without applying a fit; `matchMarkers` uses it only to
    // break ties.
    double sum = 0.0;
    for (const auto& p : pairs)
        sum += (a[p.first] - b[p.second]).norm();
    return pairs.empty() ? 0.0 : sum / static_cast<double>(pairs.size());
}

icpCorrespondences pairsToCorrespondences(const std::vector<point3f>& a, const std::vector<point3f>& b,
                                          const std::vector<MarkerPair>& pairs)
{
    icpCorrespondences list;
    for (const auto& p : pairs)
        list.emplace_back(a[p.first], b[p.second], 0.0f);
    return list;
}

} // namespace

bool matchMarkers(const std::vector<point3f>& A, const std::vector<point3f>& B, icpCorrespondences& correspondences,
                  matrix4d& transform, float limit)
{
    correspondences.clear();
    transform = qelta::types::identity4d();
    if (A.size() < 3 || B.size() < 3)
        return false;
    const bool anyDistance = limit == -1.0f;
    const auto sigA = markerSignature(A);
    const auto sigB = markerSignature(B);
    std::vector<MarkerPair> bestPairs;
    // Carried across all seeds, so a later seed must reach at least the size of the best set so
    // far.
    std::size_t bestCount = 0;

    for (std::uint64_t a = 0; a < A.size(); ++a) {
        for (std::uint64_t b = 0; b < B.size(); ++b) {
            // A pair already in the best set is not tried as a seed again.
            if (std::find(bestPairs.begin(), bestPairs.end(), MarkerPair(a, b)) != bestPairs.end())
                continue;
            if (!anyDistance && (A[a] - B[b]).norm() > limit)
                continue;

            // Markers at matching distances from the seed on both sides are candidates.
            std::vector<MarkerPair> candidates{{a, b}};
            std::size_t appended = 0;
            auto itA = sigA[a].begin(), itB = sigB[b].begin();
            // Merges two ascending lists, using each entry at most once. Distances 10, 50 against
            // 12, 30, 49 pair 10 with 12, skip 30, then pair 50 with 49.
            while (itA != sigA[a].end() && itB != sigB[b].end()) {
                const float dA = itA->first, dB = itB->first;
                if (dA < dB - kMarkerTolerance) {
                    ++itA;
                } else if (dA <= dB + kMarkerTolerance) {
                    const std::uint64_t i = itA->second, j = itB->second;
                    if (anyDistance || (A[i] - B[j]).norm() < limit) {
                        candidates.emplace_back(i, j);
                        ++appended;
                    }
                    ++itA;
                    ++itB;
                } else {
                    ++itB;
                }
            }
            // `appended` leaves out the seed while `bestCount` includes it: with a best set of 4,
            // a seed needs four further candidates to go on.
            if (appended == 0 || appended < bestCount)
                continue;

            // The largest subset that one rigid motion through the seed and two more pairs explains.
            const std::size_t m = candidates.size();
            std::vector<char> consensus(m, 0);
            consensus[0] = 1;
            for (std::size_t j = 1; j < m; ++j) {
                if (consensus[j])
                    continue;
                for (std::size_t k = j + 1; k < m; ++k) {
                    if (consensus[k])
                        continue;
                    const float dSource = (A[candidates[j].first] - A[candidates[k].first]).norm();
                    const float dTarget = (B[candidates[j].second] - B[candidates[k].second]).norm();
                    // A rigid motion preserves distances, so a differing side rules the triple out
                    // before the costlier fit. The negated form also rejects NaN.
                    if (!(std::abs(dSource - dTarget) < kMarkerTolerance))
                        continue;
                    matrix4d fit;
                    if (!estimateRigidTransform(pairsToCorrespondences(A, B, {candidates[0], candidates[j], candidates[k]}),
                                                fit))
                        continue;
                    const Mat4 T = toMat4(fit);
                    std::vector<char> fresh(m, 0);
                    // The seed counts without a test; the other candidates must land within the
                    // tolerance of their target under this triple's motion.
                    fresh[0] = 1;
                    std::size_t count = 1;
                    for (std::size_t l = 1; l < m; ++l) {
                        if ((applyPoint(T, A[candidates[l].first]) - B[candidates[l].second]).norm() < kMarkerTolerance) {
                            fresh[l] = 1;
                            ++count;
                        }
                    }
                    // On equal counts the later triple wins. The swap also changes which j and k
                    // the loops above skip from here on.
                    if (count >= bestCount) {
                        consensus.swap(fresh);
                        bestCount = count;
                    }
                }
            }

            std::vector<MarkerPair> marked;
            for (std::size_t l = 0; l < m; ++l)
                if (consensus[l])
                    marked.push_back(candidates[l]);
            // Refits over the whole set instead of three pairs. If no triple reached `bestCount`,
            // only the seed is marked, the fit fails for want of 3 pairs and the earlier best
            // stays.
            const auto list = pairsToCorrespondences(A, B, marked);
            matrix4d fit;
            if (!estimateRigidTransform(list, fit))
                continue;
            // Of two sets of one size, the one whose markers already lie closer together wins.
            if (bestPairs.size() == marked.size() &&
                meanPairDistance(A, B, bestPairs) < meanPairDistance(A, B, marked))
                continue;
            // These outputs and the best set change together, so the returned transform always
            // belongs to the returned pairs.
            transform = fit;
            correspondences = list;
            bestCount = marked.size();
            bestPairs = marked;
        }
    }
    return true;
}

} // namespace qelta::algorithms
