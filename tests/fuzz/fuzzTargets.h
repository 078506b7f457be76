// Fuzz targets of the program's readers. Each target takes one input of any bytes and must never
// crash, hang, read out of bounds or leave the reader in a state it cannot save back; refusing
// the input with the reader's own error is the expected outcome for nearly every input.
// The targets run two ways: under libFuzzer (`make fuzz`, built with clang and the sanitizers)
// and as replays of their saved corpora under tests/fuzz/corpus/<target>/ (`make test`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzFunction = void (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    std::string name;
    FuzzFunction run;
};

std::vector<FuzzTarget>& fuzzTargets();

// The input's bytes as a string, for readers that take text.
inline std::string fuzzInputText(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

struct FuzzRegistration {
    FuzzRegistration(const char* name, FuzzFunction run);
};

// Defines the target `name`: TESSIK_FUZZ_TARGET(ply_document) { ... uses data and size ... }
#define TESSIK_FUZZ_TARGET(name)                                                                    \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size);                            \
    static const FuzzRegistration registration_##name(#name, fuzz_##name);                          \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size)

// A file of the fuzzer's bytes for the readers that open files by name; one per process.
std::string fuzzInputFile(const std::uint8_t* data, std::size_t size, const char* suffix);
