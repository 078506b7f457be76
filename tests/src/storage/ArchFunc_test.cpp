/*
 * Drives ArchFunc, the service that reads and writes project archives, through its cycle of
 * OpenWrite or OpenRead, entry access and Close. Python's zipfile acts as the outside judge: it
 * reads archives written here and builds foreign or damaged ones to be read. The other tests cover
 * wrong call order, archives that cannot be created, saves that break off and an entry too large
 * for a byte array. Failures arrive either as a false result or as a raised message, and the tests
 * fix which applies where.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sstream>
#include <thread>

#include <sys/resource.h>

#include <zlib.h>

#include <boost/filesystem/operations.hpp>

#include "algorithms/ZipDir.h"
#include "storage/ArchFunc.h"
#include "support/testSupport.h"
#include "support/verifyMessage.h"

namespace {

using testsupport::refusalOf;
using testsupport::TempDir;
using testsupport::verifyMessage;

// The same seed gives the same bytes on each run. Random data hardly compresses, so an entry takes
// about as much room on disk as in memory, which the file size limit test depends on.
QByteArray randomBytes(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, '\0');
    for (char& c : b)
        c = static_cast<char>(gen());
    return b;
}

// Returns what the script printed. A failing script is recorded with EXPECT, as ASSERT cannot be
// used in a function that returns a value, so the calling test goes on. Callers put the quotes
// around paths themselves.
std::string python(const std::string& script, const std::string& args)
{
    std::string out;
    EXPECT_EQ(testsupport::runPython(script, args, &out), 0) << out;
    return out;
}

// Gives size and CRC in the form the Python script prints, so large entries can be compared
// without dumping megabytes into a failure message.
std::string describe(const QByteArray& b)
{
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(b.constData()), static_cast<uInt>(b.size()));
    return std::to_string(b.size()) + ":" + std::to_string(crc);
}

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

TEST(ArchFuncTest, SavedArchiveIsAValidZipWithEveryEntryIntact)
{
    TempDir tmp;
    // Neither folder exists yet, so OpenWrite has to create both.
    const std::string path = tmp.file("projects/new folder/scan.zemko");
    // The entries cover a backslash path, several megabytes, an empty file and a name outside
    // ASCII.
    const std::vector<std::pair<QString, QByteArray>> entries = {
        {"scan_info.xml", "<?xml version=\"1.0\"?><scan_info/>"},
        {"scan_0\\frame_0.ply", randomBytes(5 * 1024 * 1024, 7)},
        {"scan_0/empty.bin", QByteArray()},
        {QString::fromUtf8("scan_0/d\xc3\xa9j\xc3\xa0.jpg"), QByteArray(100000, 'j')},
    };
    ArchFunc arch;
    ASSERT_TRUE(arch.OpenWrite(q(path)));
    for (const auto& e : entries)
        arch.WriteFile(e.first, e.second);
    EXPECT_TRUE(arch.OpenWrite(q(path))) << "the archive being written stays open";
    arch.Close();

    // testzip reads all entries and checks their CRCs. Flag bit 0x800 marks a name as UTF-8.
    const std::string out = python(R"(
import sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    data = z.read(i)
    print('%s|%d|%d:%d' % (i.filename, i.flag_bits & 0x800, len(data), zlib.crc32(data)))
)",
                                   "'" + path + "'");
    std::ostringstream expected;
    for (const auto& e : entries) {
        std::string name = e.first.toStdString();
        // Names are stored with forward slashes, whichever slash the caller used.
        std::replace(name.begin(), name.end(), '\\', '/');
        // 2048 is 0x800 in decimal: each name must carry the UTF-8 flag, even a plain ASCII one.
        expected << name << "|2048|" << describe(e.second) << "\n";
    }
    EXPECT_EQ(out, expected.str());

    ASSERT_TRUE(arch.OpenRead(q(path)));
    for (const auto& e : entries) {
        QByteArray shared, own;
        EXPECT_TRUE(arch.FileExists(e.first));
        // With false the entry comes through the reader that is already open, with true through a
        // reader of its own. Both must give the same bytes.
        EXPECT_TRUE(arch.ReadFile(e.first, shared, false));
        EXPECT_TRUE(arch.ReadFile(e.first, own, true));
        EXPECT_EQ(describe(shared), describe(e.second));
        EXPECT_EQ(own, e.second);
    }
    // Lookup ignores letter case and the direction of slashes, but a folder name alone is not a
    // file.
    EXPECT_TRUE(arch.FileExists("SCAN_0\\FRAME_0.PLY"));
    EXPECT_FALSE(arch.FileExists("scan_0"));
}

TEST(ArchFuncTest, ReadsForeignArchivesFromManyThreadsAtOnce)
{
    TempDir tmp;
    const std::string path = tmp.file("foreign.zemko");
    python(R"(
import sys, zipfile, random
random.seed(3)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('scan_info.xml', '<scan_info/>')
    for i in range(8):
        z.writestr('scan_0/frame_%d.ply' % i, bytes(random.getrandbits(8) for _ in range(20000 + i)))
    z.writestr('Photos/Frame_1.JPG', b'jpeg' * 1000)
)",
           "'" + path + "'");
    ArchFunc arch;
    ASSERT_TRUE(arch.OpenRead(q(path)));
    // Opening the archive that is already open succeeds again.
    EXPECT_TRUE(arch.OpenRead(q(path)));
    for (const char* name : {"photos/frame_1.jpg", "PHOTOS\\FRAME_1.JPG", "Photos/Frame_1.JPG"}) {
        EXPECT_TRUE(arch.FileExists(name)) << name;
        QByteArray photo;
        arch.ReadFile(name, photo, false);
        EXPECT_EQ(photo, QByteArray("jpeg").repeated(1000));
    }

    // Read on one thread before the others start, as the yardstick for their results.
    std::vector<QByteArray> reference(8);
    for (int i = 0; i < 8; ++i)
        arch.ReadFile(QString("scan_0\\frame_%1.ply").arg(i), reference[i], false);
    std::vector<std::vector<QByteArray>> seen(8, std::vector<QByteArray>(8));
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            try {
                for (int k = 0; k < 8; ++k) {
                    // Each thread reads all eight frames from a different starting point; thread 3
                    // takes 3, 4, 5, 6, 7, 0, 1, 2. Results go into the thread's own row, so the
                    // test needs no lock.
                    const int i = (t + k) % 8;
                    arch.ReadFile(QString("scan_0/frame_%1.ply").arg(i), seen[t][i], true);
                }
            } catch (const std::exception& e) {
                // An exception leaving a thread function would end the whole process, so its text
                // is kept and checked after the join.
                errors[t] = e.what();
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(errors[t], "");
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(seen[t][i], reference[i]) << t << " " << i;
    }
    EXPECT_TRUE(arch.FileExists("scan_info.xml")) << "the shared reader stays open";
}

TEST(ArchFuncTest, OpenReadRefusesWhatIsNoSafeArchive)
{
    TempDir tmp;
    // The escape archive holds one good entry and one whose path leads out of the folder, so a
    // single bad name must be enough to refuse all of it.
    python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1] + '/good.zemko', 'w') as z:
    z.writestr('scan_info.xml', 'x' * 3000)
with zipfile.ZipFile(sys.argv[1] + '/escape.zemko', 'w') as z:
    z.writestr('scan_info.xml', 'x')
    z.writestr('../x', 'outside')
with zipfile.ZipFile(sys.argv[1] + '/folders.zemko', 'w') as z:
    z.writestr('scan_0/', '')
data = open(sys.argv[1] + '/good.zemko', 'rb').read()
open(sys.argv[1] + '/truncated.zemko', 'wb').write(data[:len(data) // 2])
open(sys.argv[1] + '/empty.zemko', 'wb').close()
open(sys.argv[1] + '/text.zemko', 'w').write('not a zip archive')
)",
           "'" + tmp.path() + "'");
    ArchFunc arch;
    EXPECT_FALSE(arch.FileExists("scan_info.xml"));
    ASSERT_TRUE(arch.OpenRead(q(tmp.file("good.zemko"))));
    // A missing or empty file leaves the open archive open.
    EXPECT_FALSE(arch.OpenRead(q(tmp.file("missing.zemko"))));
    EXPECT_FALSE(arch.OpenRead(q(tmp.file("empty.zemko"))));
    EXPECT_TRUE(arch.FileExists("scan_info.xml"));
    // A file that is no safe archive leaves the service idle.
    for (const char* bad : {"text.zemko", "truncated.zemko", "escape.zemko"}) {
        // Opened again in each round because the bad file before it left the service idle. Without
        // this the FileExists check below would pass for the wrong reason.
        ASSERT_TRUE(arch.OpenRead(q(tmp.file("good.zemko"))));
        EXPECT_FALSE(arch.OpenRead(q(tmp.file(bad)))) << bad;
        EXPECT_FALSE(arch.FileExists("scan_info.xml")) << bad;
    }
    // An archive holding nothing but a folder entry opens, yet it contains no file to find.
    ASSERT_TRUE(arch.OpenRead(q(tmp.file("folders.zemko"))));
    EXPECT_FALSE(arch.FileExists("scan_0/"));
    EXPECT_FALSE(arch.FileExists("scan_0/x"));
    arch.Close();
    // A second Close on the idle service must do no harm.
    arch.Close();
    EXPECT_FALSE(arch.OpenRead(""));
}

TEST(ArchFuncTest, MisuseFailsInsteadOfPretendingSuccess)
{
    TempDir tmp;
    const QString path = q(tmp.file("a.zemko"));
    ArchFunc arch;
    // The marker text shows whether a failed read touched the caller's array.
    QByteArray data("untouched");
    EXPECT_NE(verifyMessage([&] { arch.ReadFile("x", data, false); }), "");
    EXPECT_NE(verifyMessage([&] { arch.ReadFile("x", data, true); }), "");
    EXPECT_NE(verifyMessage([&] { arch.WriteFile("x", data); }), "");
    EXPECT_FALSE(arch.OpenWrite(""));

    ASSERT_TRUE(arch.OpenWrite(path));
    arch.WriteFile("scan_info.xml", "info");
    // Reading has to wait for Close, even for the same path.
    EXPECT_FALSE(arch.OpenRead(path)) << "the archive being written is not open for reading";
    arch.Close();

    ASSERT_TRUE(arch.OpenRead(path));
    EXPECT_FALSE(arch.OpenWrite(path)) << "the archive being read cannot be written";
    EXPECT_TRUE(arch.FileExists("scan_info.xml"));
    // Two kinds of failure are kept apart: a missing entry is a plain refusal with a readable
    // sentence, while a name ending in a slash breaks a precondition and gives a message with its
    // source position.
    EXPECT_EQ(refusalOf([&] { arch.ReadFile("missing.xml", data, false); }),
              "the project archive has no file missing.xml");
    EXPECT_EQ(verifyMessage([&] { arch.ReadFile("scan_0/", data, false); }),
              "..\\..\\source\\types\\Filesystem.cpp(33): Path should be a file: scan_0/ (p.is_file()) in operator ()");
    EXPECT_EQ(data, QByteArray("untouched"));
    arch.Close();
    EXPECT_NE(verifyMessage([&] { arch.ReadFile("scan_info.xml", data, true); }), "")
        << "a read with reopen after Close must not report success";
    EXPECT_EQ(data, QByteArray("untouched"));
}

TEST(ArchFuncTest, OpenWriteRaisesWhenTheArchiveCannotBeCreated)
{
    TempDir tmp;
    testsupport::writeFileBytes(tmp.file("plain"), "a file, not a folder");
    ArchFunc arch;
    // The parent of the new folder is a regular file, so creating the folder fails and the file
    // system exception passes through unchanged. In the next case the folder exists but takes no
    // new file, which gives a verify message.
    EXPECT_THROW(arch.OpenWrite(q(tmp.file("plain/sub/a.zemko"))), boost::filesystem::filesystem_error);
    const std::string message = verifyMessage([&] { arch.OpenWrite("/proc/tessik-test.zemko"); });
    // rfind with position 0 tests how the message begins; the reason given by the system follows
    // and is not compared.
    EXPECT_EQ(message.rfind("..\\..\\source\\algorithms\\ZipDir.cpp(67): Cannot create archive "
                            "/proc/tessik-test.zemko, file create failed: ",
                            0),
              0u)
        << message;
    EXPECT_NE(message.find("(mz_zip_writer_init_file_v2(&archive_, path(), 0, flags_)) in init"), std::string::npos);
    EXPECT_FALSE(arch.FileExists("x"));
    // A name as long as the folder allows is still saved.
    const std::string longName = std::string(240, 'n') + ".zemko";
    ASSERT_TRUE(arch.OpenWrite(q(tmp.file(longName))));
    arch.WriteFile("scan_info.xml", "info");
    arch.Close();
    ASSERT_TRUE(arch.OpenRead(q(tmp.file(longName))));
    EXPECT_TRUE(arch.FileExists("scan_info.xml"));
}

TEST(ArchFuncTest, FailedSaveKeepsTheOldArchive)
{
    TempDir tmp;
    const QString path = q(tmp.file("kept.zemko"));
    {
        ArchFunc arch;
        ASSERT_TRUE(arch.OpenWrite(path));
        arch.WriteFile("scan_info.xml", "old project");
        arch.Close();
    }
    const std::string before = testsupport::readFileBytes(path.toStdString());

    // A refused entry name: the save is incomplete, so Close must not put it in place.
    {
        ArchFunc arch;
        ASSERT_TRUE(arch.OpenWrite(path));
        arch.WriteFile("scan_info.xml", "new project");
        EXPECT_NE(verifyMessage([&] { arch.WriteFile("../outside.ply", "x"); }), "");
        arch.Close();
    }
    EXPECT_EQ(testsupport::readFileBytes(path.toStdString()), before);

    // The disk refuses the data half way (file size limit).
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // The limit is 1 MiB and the entry is 4 MiB of random bytes, so it cannot fit even when
    // compressed. Only the soft limit is lowered, which lets the old value be put back.
    small.rlim_cur = 1 << 20;
    {
        ArchFunc arch;
        ASSERT_TRUE(arch.OpenWrite(path));
        arch.WriteFile("scan_info.xml", "new project");
        // The limit applies to the whole process, so it is lowered after the archive is open and
        // lifted right after the failing write, before anything else is written.
        setrlimit(RLIMIT_FSIZE, &small);
        const std::string message = verifyMessage([&] { arch.WriteFile("frame.ply", randomBytes(4 << 20, 9)); });
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(message.find("Cannot add entry frame.ply"), std::string::npos) << message;
    } // destroyed without Close
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(testsupport::readFileBytes(path.toStdString()), before);

    // The listing must show the old archive alone, so an abandoned save also removes its temporary
    // file.
    scanner::RelativeDiskDir folder(tmp.path());
    EXPECT_EQ(folder.listFiles(), std::vector<scanner::fs::path>{"kept.zemko"}) << "nothing is left beside it";
}

// An entry of 2 GiB and more does not fit a byte array: its size is reported truly and the
// read fails instead of filling a wrongly sized array. The deflate stream of zeros is made from
// one compressed block repeated, so the archive costs little to build.
TEST(ArchFuncTest, EntriesOf2GiBAndMoreKeepTheirTrueSize)
{
    TempDir tmp;
    const std::string path = tmp.file("large.zemko");
    // 2,147,483,648 + 12,345 = 2,147,495,993. In a signed 32-bit number this would turn negative.
    const std::int64_t size = (std::int64_t(1) << 31) + 12345;
    // The zeros are 128 chunks of 16 MiB, exactly 2 GiB, plus a tail of 12,345 bytes. The full
    // flush ends the block on a byte boundary and forgets earlier data, so its copies can be
    // joined; the tail's stream then carries the end mark. The headers are packed by hand, and the
    // size still fits their unsigned 32-bit fields, so no Zip64 record is needed.
    python(R"(
import sys, struct, zlib
chunk, count, tail = bytes(1 << 24), 128, bytes(12345)
c = zlib.compressobj(1, zlib.DEFLATED, -15)
block = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
t = zlib.compressobj(1, zlib.DEFLATED, -15)
stream = block * count + t.compress(tail) + t.flush()
crc = 0
for _ in range(count):
    crc = zlib.crc32(chunk, crc)
crc = zlib.crc32(tail, crc)
n, name = len(chunk) * count + len(tail), b'large.bin'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0x800, 8, 0, 0x21, crc, len(stream), n, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0x800, 8, 0, 0x21, crc, len(stream), n,
                      len(name), 0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(stream), 0)
open(sys.argv[1], 'wb').write(local + stream + central + end)
)",
           "'" + path + "'");
    scanner::ZipInputDir zip(path);
    ASSERT_TRUE(zip.isOpen());
    EXPECT_EQ(zip.readSize("large.bin"), size);

    ArchFunc arch;
    ASSERT_TRUE(arch.OpenRead(q(path)));
    QByteArray data("untouched");
    // The bound in the message is 64 bytes below the largest signed 32-bit number.
    EXPECT_EQ(refusalOf([&] { arch.ReadFile("large.bin", data, false); }),
              "large.bin unpacks to 2,147,495,993 bytes, more than the 2,147,483,583 bytes a file read whole can have");
    EXPECT_EQ(data, QByteArray("untouched"));
}

TEST(ArchFuncTest, IsFoundThroughItsInterface)
{
    IArchFunc* arch = createArchFunc();
    // The factory returns the interface, and the cast finds the QObject behind it, which the Qt
    // checks below need.
    QObject* object = dynamic_cast<ArchFunc*>(arch);
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->metaObject()->className(), "ArchFunc");
    // Qt must lead from the object back to the very same interface pointer, both through the typed
    // cast and through the lookup by name.
    EXPECT_EQ(qobject_cast<IArchFunc*>(object), arch);
    EXPECT_EQ(object->qt_metacast("IArchFunc"), static_cast<void*>(arch));
    // Without a parent no other object deletes it, so the caller has to hand it to
    // releaseArchFunc.
    EXPECT_EQ(object->parent(), nullptr);
    releaseArchFunc(arch);
}

} // namespace
