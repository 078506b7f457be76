// The reconstruction's own log: printf-style lines that go to standard output while the console
// flag is set and are appended to a file only when a log path has been set in code (never taken
// from the environment). Both are off by default, so the log normally writes nothing. Never throws.
#pragma once

#include <string>

namespace qelta::algorithms::reconstruction {

void poissonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The driver copies its verbose parameter here before each reconstruction.
void poissonLogSetConsole(bool on);
bool poissonLogConsole();
// Empty: no file.
void poissonLogSetPath(const std::string& path);

} // namespace qelta::algorithms::reconstruction
