/*
 * Gives access to one archive at a time, open either for reading or for writing. OpenRead and
 * OpenWrite close whatever was open before switching to another path, and openPath_ remembers
 * which archive that is. ReadFile checks an entry's declared sizes before allocating and then
 * compares them with what was unpacked. Close finishes a written archive, whereas Abandon gives it
 * up.
 */
#include "storage/ArchFunc.h"

#include <climits>
#include <iostream>

#include <QCoreApplication>
#include <QFileInfo>

#include "algorithms/ZipDir.h"
#include "platform/freeMemory.h"
#include "types/refusal.h"

namespace {

const char* const kFile = "..\\..\\src\\storage\\ArchFunc.cpp";

// A byte array holds at most INT_MAX bytes less its header.
const std::int64_t kLargestEntry = INT_MAX - 64;

scanner::fs::path toPath(const QString& s)
{
    return scanner::fs::path(s.toStdString());
}

} // namespace

ArchFunc::ArchFunc() = default;

// An exception leaving a destructor would end the program, so failures while closing are caught
// here. Callers that need to know about them should call Close themselves.
ArchFunc::~ArchFunc()
{
    try {
        Close();
    } catch (const std::exception& e) {
        std::cerr << "project archive not closed cleanly: " << e.what() << '\n';
    } catch (...) {
    }
}

bool ArchFunc::OpenRead(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const bool ok = info.exists() && info.size() > 0;
    // Asking again for the open archive keeps the existing reader and does not read the directory
    // again.
    if (path == openPath_)
        return ok && reader_ && reader_->isOpen(); // an archive being written is not readable
    if (!ok)
        return false;
    // The previous archive is closed even if opening the new one then fails.
    Close();
    openFailure_.clear();
    reader_ = std::make_shared<scanner::ZipInputDir>(toPath(path));
    if (reader_->isOpen()) {
        openPath_ = path;
        return true;
    }
    // Copied before Close releases the reader that holds it; Close leaves openFailure_ alone, so
    // the message set afterwards stays.
    const std::string outside = reader_->entryOutside();
    Close();
    if (!outside.empty())
        openFailure_ = QCoreApplication::translate("ArchFunc", "the archive names a file outside itself: %1")
                           .arg(QString::fromStdString(outside));
    return false;
}

bool ArchFunc::OpenWrite(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (path == openPath_)
        return writer_ && writer_->isOpen(); // the archive open for reading cannot be written
    Close();
    // Passing the path check above means any earlier archive has been closed, a written one with
    // finish.
    writer_ = std::make_shared<scanner::ZipOutputDir>(toPath(path), 1);
    if (writer_->isOpen()) {
        openPath_ = path;
        return true;
    }
    Close();
    return false;
}

void ArchFunc::Close()
{
    if (reader_) {
        if (reader_->isOpen())
            reader_->close();
        reader_.reset();
    }
    if (writer_) {
        writer_->finish();
        writer_.reset();
    }
    // An empty path marks that nothing is open; otherwise a later open of the same path would be
    // taken for a repeat.
    openPath_.clear();
}

void ArchFunc::Abandon()
{
    // The writer is dropped first so that Close finds none and does not call finish on it. A
    // reader is still closed as usual.
    if (writer_) {
        writer_->abandon();
        writer_.reset();
    }
    Close();
}

bool ArchFunc::ReadFile(const QString& name, QByteArray& data, bool reopen)
{
    const scanner::FilePath entry(toPath(name));
    std::shared_ptr<scanner::ZipInputDir> reader = reader_;
    // An open reader is required even with reopen, because the extra reader is made from it.
    QELTA_VERIFY(reader && reader->isOpen(), kFile, 120, "ReadFile", "No archive is open for reading: %S (reader->isOpen())",
                 entry.string());
    // A reader of its own for this read, sharing the directory the open reader read: a project
    // of many frames is read entry by entry from several threads, and reading the directory for
    // each entry would make its opening grow with the square of its entries.
    if (reopen)
        reader = reader->reader();
    // The sizes of an entry are outside input: a zip bomb declares what it cannot hold or unpacks
    // to more than can be held. Each is refused with what it is before anything is allocated.
    using qelta::types::refusal;
    using qelta::types::refusalValue;
    using qelta::types::refusedInput;
    const refusalValue entryName = refusalValue::words(name.toStdString());
    scanner::ZipInputDir::entrySizes sizes;
    if (!reader->sizesOf(entry, sizes))
        throw refusedInput(refusal(qelta::types::refusalKind::archiveNoEntry, {entryName}));
    if (!sizes.plausible)
        throw refusedInput(refusal(qelta::types::refusalKind::archiveEntryImplausible, {entryName, refusalValue::count(sizes.unpacked),
                                                                        refusalValue::count(sizes.packed)}));
    // Checked before the casts to int below, which could not hold a larger size.
    if (sizes.unpacked > static_cast<std::uint64_t>(kLargestEntry))
        throw refusedInput(refusal(qelta::types::refusalKind::archiveEntryTooLarge, {entryName, refusalValue::count(sizes.unpacked),
                                                                     refusalValue::count(kLargestEntry)}));
    const std::uint64_t free = platform::freeMemoryBytes();
    if (sizes.unpacked > free)
        throw refusedInput(refusal(qelta::types::refusalKind::archiveEntryNeedsMemory,
                                   {entryName, refusalValue::count((sizes.unpacked + (1u << 20) - 1) >> 20),
                                    refusalValue::count(free >> 20)}));
    const std::int64_t size = reader->readSize(entry);
    data.resize(static_cast<int>(size));
    // The buffer must belong to this array alone before it is written through a raw span.
    data.detach();
    std::uint64_t unpacked = 0;
    const auto outcome = reader->readFileTold(entry, scanner::byteSpan(data.data(), size), unpacked);
    if (outcome != scanner::ZipInputDir::readOutcome::whole) {
        // Partly unpacked bytes are dropped, so the caller's array is empty when the exception
        // arrives.
        data.clear();
        if (outcome == scanner::ZipInputDir::readOutcome::runsLonger)
            throw refusedInput(refusal(qelta::types::refusalKind::archiveEntryRunsLonger,
                                       {entryName, refusalValue::count(sizes.unpacked)}));
        if (outcome == scanner::ZipInputDir::readOutcome::endsShort)
            throw refusedInput(refusal(qelta::types::refusalKind::archiveEntryEndsShort,
                                       {entryName, refusalValue::count(unpacked), refusalValue::count(sizes.unpacked)}));
        throw refusedInput(refusal(qelta::types::refusalKind::archiveEntryDamaged, {entryName}));
    }
    // Only the reader made for this call is closed; the shared reader_ stays open for other reads.
    if (reopen && reader->isOpen())
        reader->close();
    return true;
}

void ArchFunc::WriteFile(const QString& name, const QByteArray& data)
{
    const scanner::FilePath entry(toPath(name));
    QELTA_VERIFY(writer_ && writer_->isOpen(), kFile, 140, "WriteFile", "No archive is open for writing: %S (writer->isOpen())",
                 entry.string());
    writer_->writeFile(entry, scanner::constByteSpan(data.constData(), data.size()));
}

// Applies the same plausibility and size limits as ReadFile but not the free-memory test, so a
// later read can still be refused. On false, bytes is unchanged.
bool ArchFunc::DeclaredSize(const QString& name, std::uint64_t& bytes) const
{
    scanner::ZipInputDir::entrySizes sizes;
    if (!reader_ || !reader_->isOpen() || !reader_->sizesOf(scanner::FilePath(toPath(name)), sizes) ||
        !sizes.plausible || sizes.unpacked > static_cast<std::uint64_t>(kLargestEntry))
        return false;
    bytes = sizes.unpacked;
    return true;
}

bool ArchFunc::FileExists(const QString& name)
{
    // Answers only for an archive open for reading; while one is being written the result is
    // false.
    if (openPath_.isEmpty() || !reader_ || !reader_->isOpen() || reader_->listFiles().empty())
        return false;
    return reader_->fileExists(scanner::FilePath(toPath(name)));
}

IArchFunc* createArchFunc()
{
    return new ArchFunc();
}

void releaseArchFunc(IArchFunc* archive)
{
    // An object of another type makes the cast give null, and deleting null does nothing.
    delete dynamic_cast<ArchFunc*>(archive);
}
