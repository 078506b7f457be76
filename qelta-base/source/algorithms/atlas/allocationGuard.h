// The atlas code never throws: an operation runs its body through this guard, which turns a
// container's allocation failure into E_OUTOFMEMORY at the operation's boundary.
#pragma once

#include <new>
#include <stdexcept>

#include "platform/hresult.h"

namespace Charting {

// body() returns an HRESULT; a std::bad_alloc or std::length_error it raises becomes
// E_OUTOFMEMORY.
template <typename Body>
HRESULT GuardAllocation(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
}

} // namespace Charting
