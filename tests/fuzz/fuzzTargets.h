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

// What a fuzzing process holds besides its target's budget: the fuzzer with its corpus, the
// sanitizers' shadow and the quarantine of freed blocks (64 MiB, libfuzzer/fuzzMain.cpp), the
// libraries the readers load.
constexpr std::size_t kFuzzProcessMiB = 448;

struct FuzzTarget {
    std::string name;
    FuzzFunction run;
    // The memory free the target hands its readers and decoders, whose estimates refuse what would
    // take more: the fuzzer's memory limit is this and kFuzzProcessMiB, so that a reader that takes
    // far more than it reckoned is a finding. Targets whose readers hold only a small multiple of
    // their input have none.
    std::size_t budgetMiB = 0;
    std::size_t memoryLimitMiB() const { return kFuzzProcessMiB + budgetMiB; }
};

std::vector<FuzzTarget>& fuzzTargets();

// The input's bytes as a string, for readers that take text.
inline std::string fuzzInputText(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

struct FuzzRegistration {
    FuzzRegistration(const char* name, FuzzFunction run, std::size_t budgetMiB = 0);
};

// Defines the target `name`: TESSIK_FUZZ_TARGET(ply_document) { ... uses data and size ... }
#define TESSIK_FUZZ_TARGET(name) TESSIK_FUZZ_TARGET_WITH_BUDGET(name, 0)
// The same for a target that hands its readers `budgetMiB` of memory free.
#define TESSIK_FUZZ_TARGET_WITH_BUDGET(name, budgetMiB)                                             \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size);                            \
    static const FuzzRegistration registration_##name(#name, fuzz_##name, budgetMiB);               \
    static void fuzz_##name(const std::uint8_t* data, std::size_t size)

// A file of the fuzzer's bytes for the readers that open files by name; one per process.
std::string fuzzInputFile(const std::uint8_t* data, std::size_t size, const char* suffix);
