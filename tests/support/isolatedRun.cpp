/*
 * Runs one test of this same test program again in a child process, so that a crash, a memory
 * limit or a refused system call hits the child and not the caller. runIsolated builds the command
 * line and environment, lets runChild fork and wait, then reports exit code, output, files left in
 * the child's temporary folder and copies of watched bytes in /tmp. The child recognises itself
 * and reads its arguments from its own command line, after a marker word. It may then call
 * forbidFileCreation, which lasts for the rest of its life.
 */
#include "support/isolatedRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testSupport.h"

namespace testsupport {

namespace {

// Divides the child's command line: the words before it are for the test framework, those after it
// for the test.
const char* const kMarker = "--isolated-child";

// The kernel ends each word with a NUL, so empty arguments survive: "a", NUL, NUL, "b", NUL gives
// "a", "" and "b". A failed open gives no words.
std::vector<std::string> commandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            words.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    return words;
}

// A file that cannot be opened reads as an empty string.
std::string readWhole(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The regular files of a folder by name, with their sizes and change times.
std::map<std::string, std::filesystem::file_time_type> filesIn(const std::filesystem::path& folder)
{
    std::map<std::string, std::filesystem::file_time_type> files;
    std::error_code ec;
    // Errors go to error codes because files may vanish while the folder is listed: a failed step
    // ends the listing, and what was found so far is returned.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e))
            files[it->path().filename().string()] = it->last_write_time(e);
    }
    return files;
}

} // namespace

// Must keep the same condition as the setrlimit in runChild. Address sanitizers reserve far more
// address space than they use, so such a bound would stop the child from starting.
bool isolatedAddressSpaceBounded()
{
    return !sanitizedBuild();
}

namespace {

// Whether the file holds one of `needles`, read in blocks: files of other programs in /tmp may be
// large.
bool fileHoldsOne(const std::filesystem::path& p, const std::vector<std::string>& needles)
{
    std::size_t longest = 0;
    for (const std::string& n : needles)
        longest = std::max(longest, n.size());
    if (longest == 0)
        return false;
    std::ifstream in(p, std::ios::binary);
    std::vector<char> block(std::size_t(1) << 20);
    std::string window;
    // The last, short read puts the stream in a failed state, yet gcount still tells what arrived,
    // so those bytes are searched before the loop ends.
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
            break;
        // The window is the tail of the earlier blocks plus the new one. With a longest needle of
        // 4096 bytes the tail is 4095, enough to complete a match cut by the block's edge.
        window.append(block.data(), got);
        for (const std::string& n : needles)
            if (!n.empty() && window.find(n) != std::string::npos)
                return true;
        // what a match across the next block's start needs
        if (window.size() >= longest)
            window.erase(0, window.size() - (longest - 1));
    }
    return false;
}

// `status` is the raw value from waitpid and means something only when `started` is true.
struct childRun {
    int status = 0;
    bool timedOut = false;
    bool started = false;
};

// One run of the child with the words and environment made before, its output to `outputPath`.
childRun runChild(std::vector<std::string> words, std::vector<std::string> environment, const std::string& outputPath,
                  int timeoutSeconds)
{
    childRun run;
    // Everything the child needs is made before the fork: between fork and exec only calls that
    // are safe in a copy of a process with threads.
    std::vector<char*> argv;
    // The pointers lead into the strings of the by-value parameters, so neither vector may change
    // from here to the exec.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The original descriptor closes at the exec, while the dup2 copies on 1 and 2 stay open. Both
    // share one file offset, so output and errors follow each other instead of overwriting.
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return run;
    const struct rlimit limit = {kIsolatedAddressSpace, kIsolatedAddressSpace};

    const pid_t child = ::fork();
    // The limit is set in the child alone and survives the exec. If the exec fails, _exit gives
    // 127 without running the exit handlers or flushing the buffers copied from the parent.
    if (child == 0) {
        if (!sanitizedBuild())
            ::setrlimit(RLIMIT_AS, &limit);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execve("/proc/self/exe", argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    if (child < 0)
        return run;
    run.started = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        // WNOHANG returns 0 while the child still runs, which leads on to the deadline check and a
        // 20 ms sleep.
        const pid_t done = ::waitpid(child, &run.status, WNOHANG);
        if (done == child)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &run.status, 0);
            // The status now shows a SIGKILL, just as for a kill from outside; this flag lets
            // runIsolated tell them apart.
            run.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return run;
}

} // namespace

isolatedResult runIsolated(const std::string& testName, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& watchedBytes, int timeoutSeconds)
{
    isolatedResult result;
    TempDir scratch;
    // Taken before the child starts, so that the last step can pass over files that were already
    // there and have not changed.
    const auto before = filesIn("/tmp");
    std::vector<std::string> words = {"/proc/self/exe", "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests",
                                      kMarker};
    // The arguments must follow the marker, as isolatedArguments returns whatever comes after its
    // first occurrence.
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> inherited;
    // An inherited TMPDIR is dropped because getenv would normally find it before the one appended
    // for each run.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            inherited.emplace_back(*e);

    // the sanitizers make a child many times slower: it may use most of the 900 s CTest gives a test
    if (sanitizedBuild())
        timeoutSeconds = std::max(timeoutSeconds, 840);
    // Outlives the loop, as the search for leftovers looks in the folder of the last run.
    std::string tmpdir;
    std::string earlier; // what the runs killed from outside said
    // Only a SIGKILL from outside leads to another run; a normal exit, a crash or a timeout is
    // final. The timeout counts for each run separately.
    for (int attempt = 1; attempt <= kIsolatedRuns; ++attempt) {
        // a folder of its own each run: one killed halfway may leave what it was writing
        tmpdir = scratch.file("tmp-" + std::to_string(attempt));
        std::filesystem::create_directories(tmpdir);
        std::vector<std::string> environment = inherited;
        environment.push_back("TMPDIR=" + tmpdir);
        // Beside the child's temporary folder, not in it, or it would be reported as a leftover.
        const std::string outputPath = scratch.file("output-" + std::to_string(attempt) + ".txt");
        const childRun run = runChild(words, environment, outputPath, timeoutSeconds);
        if (!run.started)
            return result;
        // A death by signal becomes 128 plus its number, as shells report it: SIGSEGV (11) gives
        // 139.
        result.exitCode = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
        result.timedOut = run.timedOut;
        result.output = readWhole(outputPath);
        if (run.timedOut)
            result.output += "\n[stopped by the test after " + std::to_string(timeoutSeconds) + " s]\n";
        const bool killedFromOutside = !run.timedOut && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
        if (!killedFromOutside)
            break;
        ++result.killedFromOutside;
        earlier += "[run " + std::to_string(attempt) + " of " + std::to_string(kIsolatedRuns) +
                   " ended by a SIGKILL from outside the test (the out-of-memory killer?) after:]\n" + result.output +
                   "\n";
        // Waits 5 s after the first run, 10 s after the second, and not at all after the last.
        if (attempt < kIsolatedRuns)
            std::this_thread::sleep_for(std::chrono::seconds(5 * attempt)); // others may free their memory
    }
    // When all runs were killed, `earlier` already holds the last output, so it is not added
    // twice.
    if (result.killedFromOutside > 0)
        result.output = earlier + (result.killedFromOutside < kIsolatedRuns ? result.output : std::string());

    for (const auto& [name, time] : filesIn(tmpdir))
        result.leftInTmpdir.push_back(name);
    std::error_code ec;
    // filesIn gave the regular files; this second pass adds the other entries, such as folders.
    for (std::filesystem::directory_iterator it(tmpdir, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_regular_file())
            result.leftInTmpdir.push_back(it->path().filename().string());
    std::vector<std::string> needles;
    // The first 4096 bytes stand for the whole, so a copy cut short after them is still found. An
    // empty entry gives an empty needle, which fileHoldsOne skips.
    for (const std::string& watched : watchedBytes)
        needles.push_back(watched.substr(0, std::min<std::size_t>(watched.size(), 4096)));
    for (const auto& [name, time] : filesIn("/tmp")) {
        const auto old = before.find(name);
        // A file of the same name with a new change time was written during the run and is
        // searched like a new one.
        if (old != before.end() && old->second == time)
            continue;
        if (fileHoldsOne(std::filesystem::path("/tmp") / name, needles))
            result.copiesInTmp.push_back(name);
    }
    return result;
}

bool isIsolatedChild()
{
    const std::vector<std::string> words = commandLine();
    return std::find(words.begin(), words.end(), kMarker) != words.end();
}

// Empty both outside a child and in a child without arguments; isIsolatedChild tells the two
// apart.
std::vector<std::string> isolatedArguments()
{
    const std::vector<std::string> words = commandLine();
    const auto marker = std::find(words.begin(), words.end(), kMarker);
    return marker == words.end() ? std::vector<std::string>() : std::vector<std::string>(marker + 1, words.end());
}

// Returns true once the filter is in force for the whole process. It cannot be removed, and later
// forks and execs inherit it, so call it only in a process made for this, after it has created
// what it needs.
bool forbidFileCreation()
{
#if defined(__x86_64__)
    // open(path, flags), openat(dir, path, flags) and creat, with O_CREAT or O_TMPFILE in the
    // flags; mkdir, links and renames always; openat2 (flags behind a pointer) refused outright, so
    // that its callers fall back to openat.
    // (O_TMPFILE is this bit with O_DIRECTORY, which every listing of a folder uses)
    constexpr unsigned kTmpFileBit = 020000000;
    constexpr unsigned kCreating = O_CREAT | kTmpFileBit;
    constexpr unsigned kRefuse = SECCOMP_RET_ERRNO | EACCES;
    // Jump counts are relative to the next instruction: creat's 9 and renameat2's 0 both land on
    // the shared refusal, so a call added to that list shifts the counts above it. The
    // architecture is checked first because call numbers differ between architectures. The number
    // is loaded again after each flags test, which overwrote the accumulator. Flags are read as 32
    // bits, the low half of the argument on this little-endian platform.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kCreating, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kCreating, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_creat, 9, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdir, 8, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_mkdirat, 7, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_link, 6, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 5, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_symlink, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_symlinkat, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, kRefuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without this the kernel refuses a filter from an unprivileged process.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return false;
    // TSYNC puts the filter on the threads already running too. If one cannot take it, the call
    // returns that thread's id, a positive number, so only 0 is success.
    return ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
#else
    // On other architectures nothing is installed, and the caller learns it from the result.
    return false;
#endif
}

} // namespace testsupport
