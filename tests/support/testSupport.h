// Helpers shared by the test programs: scratch folders, running outside checkers and the Qt
// application object.
#pragma once

#include <string>

class QCoreApplication;

namespace testsupport {

// The process's Qt application object, made (without a GUI) on first use when there is none:
// queued signals need one to be posted to the thread that runs the test.
QCoreApplication* coreApplication();
// What the program does right after making its application object, for test and benchmark
// programs that make their own: Qt takes the C locale from the environment, and the program's
// printf and strtod numbers keep the decimal point whatever the locale of the machine that runs them.
void useProgramNumberFormat();
// Whether this program is built with AddressSanitizer or ThreadSanitizer (GCC or clang).
bool sanitizedBuild();

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command, returns its exit status and fills `output` with its standard output.
int runCommand(const std::string& command, std::string* output = nullptr);

// Runs Debian's python3 (with numpy and scipy) on a script text with the given arguments (each quoted for the shell).
int runPython(const std::string& script, const std::string& args = std::string(), std::string* output = nullptr);

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::string& bytes);

// Sets a file's or folder's access and modification times to `hoursAgo` hours before now.
void setAge(const std::string& path, int hoursAgo);

} // namespace testsupport
