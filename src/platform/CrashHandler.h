// Writes a crash dump and ends the process with exit code 10 when it fails: a fatal signal
// (segmentation fault, bus error, arithmetic or illegal instruction, abort, which also covers
// pure virtual calls and uncaught exceptions). The handler runs on its own stack and makes only
// async-signal-safe calls: it writes, to a path computed at installation, the signal, the fault
// address, the failing thread's registers and the process's memory map (so addresses can be
// resolved afterwards), then calls _exit(10). Without a writable path the process still ends
// with 10.
#pragma once

#include <QString>

namespace crash {

// Creates the dump's folder, removes a dump an earlier run left there and installs the handlers.
// Calling it again replaces the path.
void installCrashHandler(const QString& dumpPath);

constexpr int crashExitCode = 10;

} // namespace crash
