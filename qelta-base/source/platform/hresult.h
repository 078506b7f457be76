// Result codes of the atlas engine: fixed 32-bit values, negative means failure. The codes below
// carry a system error in their low 16 bits (facility 7).
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// a system error number wrapped as a failure code
constexpr HRESULT HRESULT_ARITHMETIC_OVERFLOW = static_cast<HRESULT>(0x80070216u);
constexpr HRESULT HRESULT_INVALID_DATA = static_cast<HRESULT>(0x8007000Du);
constexpr HRESULT HRESULT_NOT_SUPPORTED = static_cast<HRESULT>(0x80070032u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
