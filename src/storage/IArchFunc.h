// Access to one project archive (a ".zemko" zip) at a time: open it for reading or writing and
// move whole entries between it and byte arrays. Failures of the archive raise
// scanner::VerifyError; the opens report a file that cannot be opened by returning false.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class IArchFunc {
public:
    // True when an archive is open for reading at `path` (missing, empty or unreadable: false).
    virtual bool OpenRead(const QString& path) = 0;
    // True when a new archive is being written for `path`; it replaces the file at `path` only
    // when Close finishes it.
    virtual bool OpenWrite(const QString& path) = 0;
    // Finishes an archive being written, closes one being read.
    virtual void Close() = 0;
    // Reads the whole entry into `data`. With `reopen`, the read uses a reader of its own, so
    // several threads may read the open archive at once. Returns true; failures raise.
    virtual bool ReadFile(const QString& name, QByteArray& data, bool reopen) = 0;
    // Adds one entry; entries appear in the order of the calls.
    virtual void WriteFile(const QString& name, const QByteArray& data) = 0;
    // Whether the archive open for reading has the entry (ASCII case and separator ignored).
    virtual bool FileExists(const QString& name) = 0;

protected:
    // Owners delete the implementation, never the interface.
    ~IArchFunc() = default;
};

Q_DECLARE_INTERFACE(IArchFunc, "IArchFunc")
