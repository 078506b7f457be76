// One test of the running test program run again in a child process of its own, bounded as a
// careful user's machine would bound the program: an address space of 4 GB (not under the
// sanitizers, whose shadow memory takes far more), a temporary folder of its own (TMPDIR) that
// must be left empty, and the words the parent passes (isolatedArguments()). The child can also
// forbid its process to create any file (forbidFileCreation), so that a decoder that would write a
// copy of a photo somewhere fails instead. The parent gets the child's exit status and output,
// what it left in its temporary folder, and every new file of the system's temporary folder that
// holds one of the byte strings it watches (files of other processes hold none of them).
//
// The child test is a DISABLED_ one of the same program (it runs only when asked for by name).
//
// A child ended by a SIGKILL the parent did not send is run again (at most kIsolatedRuns times in
// all): within its address space an allocation of its own fails inside the child, so that signal
// comes from outside what is tested, such as the kernel's out-of-memory killer choosing it on a
// machine that other programs have filled.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct isolatedResult {
    int exitCode = -1; // the child's exit status, 128 + the signal that ended it, -1 unstarted
    bool timedOut = false; // killed by the parent at the time limit (exit code 137)
    int killedFromOutside = 0; // runs ended by a SIGKILL the parent did not send
    std::string output; // its standard output and error
    std::vector<std::string> leftInTmpdir; // names left in its own temporary folder
    std::vector<std::string> copiesInTmp; // new files in /tmp holding a watched byte string
};

constexpr std::uint64_t kIsolatedAddressSpace = std::uint64_t(4) << 30;
constexpr int kIsolatedRuns = 3;

// Runs the test `testName` ("Suite.DISABLED_Case") of this program in a child. Waits at most
// `timeoutSeconds` a run (at least 840 under the sanitizers), then kills it (exit code 137,
// timedOut); the output then says so.
isolatedResult runIsolated(const std::string& testName, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& watchedBytes, int timeoutSeconds = 300);

// In a child: whether this process is one, and the words its parent passed.
bool isIsolatedChild();
std::vector<std::string> isolatedArguments();

// From now on no thread of this process can create a file, a folder or a link anywhere (the
// calls fail with EACCES); an anonymous file in memory (memfd_create) stays possible. False
// where the kernel does not take the filter (the test then says so and skips).
bool forbidFileCreation();

// Whether the address space is bounded in the children (false under the sanitizers).
bool isolatedAddressSpaceBounded();

} // namespace testsupport
