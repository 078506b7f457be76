/*
 * Gives tests disposable surroundings: scratch folders, child processes with captured output, and
 * whole-file reads and writes. The Python runner combines them: it writes the script into a
 * scratch folder, has the shell run it, and the folder goes only after the interpreter has ended.
 * Creating the Qt application is followed at once by resetting the number format, since Qt's
 * constructor changes the locale.
 */
#include "support/testSupport.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <ctime>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>

namespace testsupport {

bool sanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

QCoreApplication* coreApplication()
{
    if (!QCoreApplication::instance()) {
        // Qt keeps a reference to argc and reads argv later, so both must live as long as the
        // application.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv); // lives as long as the process
        useProgramNumberFormat();
    }
    return QCoreApplication::instance();
}

void useProgramNumberFormat()
{
    std::setlocale(LC_NUMERIC, "C");
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X's in place, so it needs a writable string, which then holds the
    // real folder name.
    std::string templ = (std::filesystem::temp_directory_path() / "tessik-test-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a temporary folder");
    path_ = templ;
}

TempDir::~TempDir()
{
    // With an error_code a failed removal is dropped instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

int runCommand(const std::string& command, std::string* output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    // Drains the pipe before pclose, so a child that writes more than the pipe holds can still
    // finish.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    // A child ended by a signal has no exit status and gives -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runPython(const std::string& script, const std::string& args, std::string* output)
{
    TempDir dir;
    const std::string path = dir.file("script.py");
    writeFileBytes(path, script);
    // Debian's interpreter carries numpy and scipy; a python3 earlier on PATH may not.
    const char* interpreter = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    return runCommand(std::string(interpreter) + " '" + path + "' " + args, output);
}

std::string readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void setAge(const std::string& path, int hoursAgo)
{
    const timeval when{std::time(nullptr) - hoursAgo * 3600, 0};
    const timeval times[2] = {when, when};
    ::utimes(path.c_str(), times);
}

} // namespace testsupport
