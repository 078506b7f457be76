// The application's project-archive service over the zip directories. It remembers the open
// path, so opening the archive that is already open changes nothing. A save writes a new
// archive beside the old one and puts it in place only when Close finishes it; after a failed
// write the new archive is dropped and the old one kept.
#pragma once

#include <memory>

#include "storage/IArchFunc.h"

namespace scanner {
class ZipInputDir;
class ZipOutputDir;
} // namespace scanner

class ArchFunc : public QObject, public IArchFunc {
    Q_OBJECT
    Q_INTERFACES(IArchFunc)

public:
    ArchFunc();
    // Closes what is still open; an error there is reported on standard error, never thrown.
    ~ArchFunc() override;

    bool OpenRead(const QString& path) override;
    bool OpenWrite(const QString& path) override;
    void Close() override;
    // An entry that is missing, whose sizes lie, that would unpack to more than a byte array or
    // the free memory holds, or that cannot be unpacked is refused with qelta::types::refusedInput
    // (the archive* kinds of refusalKinds.h) before its bytes are allocated, or when its data
    // unpack to other than it declares; an archive not open for reading throws
    // scanner::VerifyError.
    bool ReadFile(const QString& name, QByteArray& data, bool reopen) override;
    void WriteFile(const QString& name, const QByteArray& data) override;
    bool FileExists(const QString& name) override;
    // What the archive declares an entry unpacks to, without unpacking it; false for an entry that
    // is missing or that ReadFile would refuse for its sizes alone (it says why when it is read).
    bool DeclaredSize(const QString& name, std::uint64_t& bytes) const;

    // Drops an archive being written, keeping the file it would have replaced; closes a reader.
    void Abandon();
    // Why the last OpenRead gave false, when the archive itself says why ("the archive names a file
    // outside itself: ../x"); empty otherwise.
    QString OpenFailure() const { return openFailure_; }

private:
    QString openPath_;
    QString openFailure_;
    std::shared_ptr<scanner::ZipInputDir> reader_;
    std::shared_ptr<scanner::ZipOutputDir> writer_;
};

IArchFunc* createArchFunc();
void releaseArchFunc(IArchFunc* archive);
