#include "platform/processStamp.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace platform {

namespace {

// Field 22 of /proc/<pid>/stat ("starttime"). The command name in field 2 may hold blanks and
// parentheses, so the fields are counted from the last ')'.
bool startTicksOf(std::uint32_t pid, std::uint32_t& ticks, char* state = nullptr)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return false;
    char buffer[1024];
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = 0;
    const char* p = std::strrchr(buffer, ')');
    if (!p)
        return false;
    if (state && p[1] == ' ')
        *state = p[2];
    // after ')' come field 3 (state) onwards; starttime is field 22, the 20th from field 3
    int field = 2;
    while (*p && field < 22) {
        if (*p == ' ')
            ++field;
        ++p;
    }
    if (field != 22)
        return false;
    unsigned long long value = 0;
    if (std::sscanf(p, "%llu", &value) != 1)
        return false;
    ticks = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

ProcessStamp currentProcessStamp()
{
    ProcessStamp stamp;
    stamp.pid = static_cast<std::uint32_t>(::getpid());
    startTicksOf(stamp.pid, stamp.startTicks);
    return stamp;
}

bool isProcessAlive(const ProcessStamp& stamp)
{
    if (stamp.pid == 0)
        return false;
    if (::kill(static_cast<pid_t>(stamp.pid), 0) != 0 && errno != EPERM)
        return false;
    std::uint32_t ticks = 0;
    char state = 0;
    if (!startTicksOf(stamp.pid, ticks, &state))
        return true; // no /proc: the signal test is all there is
    // a zombie has ended; only its parent has not collected it yet
    return ticks == stamp.startTicks && state != 'Z';
}

} // namespace platform
