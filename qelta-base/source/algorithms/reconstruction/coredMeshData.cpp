/*
 * Each lock is a function-local static, constructed thread-safely on first use and shared by all
 * container instances.
 */
#include "algorithms/reconstruction/coredMeshData.h"

namespace qelta::algorithms::reconstruction {

std::mutex& coredVertexAppendLock()
{
    static std::mutex m;
    return m;
}

std::mutex& coredPolygonAppendLock()
{
    static std::mutex m;
    return m;
}

} // namespace qelta::algorithms::reconstruction
