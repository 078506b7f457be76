// Writes a crash dump and ends the process with exit code 10 when it fails: a fatal signal
// (segmentation fault, bus error, arithmetic or illegal instruction, abort, which also covers
// pure virtual calls and uncaught exceptions). The handler runs on its own stack and makes only
// async-signal-safe calls: it writes, to a path computed at installation, the signal, the fault
// address, the failing thread's registers and the process's memory map (so addresses can be
// resolved afterwards), then calls _exit(10). Without a writable path the process still ends
// with 10.
//
// The dumps live in the user's data folder, where the user may write and looks for the
// program's files; a dump is never removed by the program.
#pragma once

#include <QString>

namespace crash {

// Where the program's dump goes: "crash/<program file name>.dmp" in the user's data folder.
QString dumpPathInDataFolder();

// Creates the dump's folder and installs the handlers; calling it again replaces the path. A dump
// an earlier run left at `dumpPath` is kept: it is renamed beside it after the time it was
// written ("tessik.dmp" becomes "tessik 2025-03-14 09.26.53.dmp"), so that a new failure does
// not overwrite it, and that path is returned, for the user to be told where it is. Empty when
// there was none. A dump that cannot be renamed is returned where it is.
QString installCrashHandler(const QString& dumpPath);

constexpr int crashExitCode = 10;

} // namespace crash
