/*
 * Formats one message per call and sends it to the console, a file, both or neither, as the shared
 * settings decide. Setters, getter and writer lock the same mutex, so messages from several
 * threads do not interleave and a new path waits for a running write.
 */
#include "algorithms/reconstruction/poissonLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace qelta::algorithms::reconstruction {

namespace {
struct LogState {
    std::mutex mutex;
    bool console = false;
    std::string path;
};

LogState& state()
{
    static LogState s;
    return s;
}
} // namespace

void poissonLogSetConsole(bool on)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().console = on;
}

bool poissonLogConsole()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().console;
}

void poissonLogSetPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().path = path;
}

void poissonLog(const char* format, ...)
{
    LogState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.console && s.path.empty())
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up the argument list it reads, hence the copy; args stays fresh for the real
    // formatting. A negative result leaves an empty text.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(std::size_t(n > 0 ? n : 0) + 1, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (!s.path.empty()) {
        if (std::FILE* f = std::fopen(s.path.c_str(), "a")) {
            std::fputs(text.data(), f);
            std::fclose(f);
        }
    }
    if (s.console) {
        std::fputs(text.data(), stdout);
        std::fflush(stdout);
    }
}

} // namespace qelta::algorithms::reconstruction
