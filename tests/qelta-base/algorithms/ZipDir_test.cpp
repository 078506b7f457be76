/*
 * Checks that ZipOutputDir and ZipInputDir agree with each other and with independent tools on
 * what a ZIP archive holds. Output tests write entries, end the archive by finish, destruction,
 * abandon or an error, and then look at what stands under the final path. Input tests build
 * archives with Python or a support helper, some of them deliberately damaged, and check lookups,
 * contents and exact error texts. Files live in a TempDir made by the test itself, so tests share
 * no state. Two tests act on the process itself, with a file size limit and a forked child, and
 * depend on a strict order of calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <random>
#include <sstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "algorithms/ZipDir.h"
#include "support/hostileFiles.h"
#include "support/testSupport.h"
#include "support/verifyMessage.h"

namespace {

using namespace scanner;
using testsupport::TempDir;
using testsupport::verifyMessage;

// Prefix of the expected error messages. Where a test compares a whole message, the number in
// parentheses and the checked expression are part of the contract, so moving or rewording a check
// in that source changes the expected text here.
const std::string kSource = "..\\..\\source\\algorithms\\ZipDir.cpp";

// The same `n` and `seed` give the same bytes on every run, because the sequence of mt19937 is
// fixed by the C++ standard. The bytes are practically incompressible, so an entry takes about its
// full size in the archive; the file size limit test relies on that.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Uses EXPECT because ASSERT cannot return from a function with a result. A failed script is
// therefore recorded with its output, and the calling test carries on with whatever the script
// printed. Callers quote each argument themselves.
std::string python(const std::string& script, const std::string& args)
{
    std::string out;
    const int rc = testsupport::runPython(script, args, &out);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

// Writes an archive with Python: one (name, content) pair per line of `spec`, "name=content".
void pythonArchive(const std::string& path, const std::string& spec)
{
    // The name ends at the first '=', so content may contain that sign but a name may not. The
    // prefix DIRATTR: is cut off (8 characters) and the entry gets attribute 0x10, the DOS
    // directory flag, which makes a directory entry whose name has no trailing slash.
    python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for line in sys.argv[2].split('\n'):
        if not line: continue
        name, _, content = line.partition('=')
        if name.startswith('DIRATTR:'):
            info = zipfile.ZipInfo(name[8:]); info.external_attr = 0x10
            z.writestr(info, content)
        else:
            z.writestr(name, content)
)",
           "'" + path + "' '" + spec + "'");
}

TEST(ZipOutputDirTest, WritesEntriesInOrderWithUtf8NamesThatPythonAccepts)
{
    TempDir tmp;
    // Neither `new` nor `folders` exists yet, so the writer has to create the parent directories
    // itself.
    const std::string path = tmp.file("new/folders/out.zemko");
    const std::string big = randomBytes(1 << 20, 1);
    {
        ZipOutputDir zip(path, 1);
        EXPECT_TRUE(zip.isOpen());
        EXPECT_EQ(zip.path(), fs::path(path));
        // The temporary string lives until the end of the full statement, so the span stays valid
        // for the whole call. A span of a temporary must not be kept in a variable.
        zip.writeFile("a.bin", constByteSpan(std::string("alpha alpha alpha")));
        zip.writeFile("dir\\b.bin", constByteSpan(big));
        zip.writeFile("empty.bin", ConstByteSpan());
        zip.writeFile("xy", constByteSpan(std::string("xy")));
        zip.writeFile("d\xc3\xa9j\xc3\xa0.bin", constByteSpan(std::string("accents")));
        EXPECT_FALSE(boost::filesystem::exists(path)) << "the archive appears only when finished";
        zip.finish();
        EXPECT_FALSE(zip.isOpen());
        // The zip object is already closed here, and its destructor runs after this call too;
        // neither may disturb the archive already in place.
        zip.finish(); // a second finish does nothing
    }
    // Offsets count from the end of the file: the classic end record takes 22 bytes when it has no
    // comment and the locator 20, so the locator starts at -42. Its offset field lies 8 bytes in,
    // at -34. The entry count, directory size and directory start of the classic record lie at -12
    // to -2. An archive comment would shift all of these.
    const std::string out = python(R"(
import sys, zipfile, hashlib, struct
data = open(sys.argv[1], "rb").read()
# the ZIP64 end record and its locator stand before the classic end record, and agree with it
assert data[-42:-38] == b"PK\x06\x07", "no ZIP64 locator"
offset = struct.unpack("<Q", data[-34:-26])[0]
assert data[offset:offset + 4] == b"PK\x06\x06", "no ZIP64 end record"
entries, size, start = struct.unpack("<QQQ", data[offset + 32:offset + 56])
assert (entries, size, start) == struct.unpack("<HII", data[-12:-2]), "records disagree"
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    print(i.filename, i.file_size, i.compress_type, i.flag_bits & 0x800, hashlib.md5(z.read(i)).hexdigest())
)",
                                   "'" + path + "'");
    std::istringstream lines(out);
    std::vector<std::string> names;
    std::string line;
    // Each printed line starts with the entry name, which is cut at the first space; names in this
    // test must therefore contain none.
    while (std::getline(lines, line))
        names.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "dir/b.bin", "empty.bin", "xy", "d\xc3\xa9j\xc3\xa0.bin"}));
    // The fields are size, method and UTF-8 flag: 17 bytes, method 8 (deflate), and 2048, which is
    // 0x800. The empty entry and the two-byte `xy` show method 0, stored, while the random
    // megabyte keeps method 8 although deflate gains nothing on it.
    EXPECT_NE(out.find("a.bin 17 8 2048"), std::string::npos) << out;
    EXPECT_NE(out.find("dir/b.bin 1048576 8 2048"), std::string::npos) << out;
    EXPECT_NE(out.find("empty.bin 0 0 2048"), std::string::npos) << out;
    EXPECT_NE(out.find("xy 2 0 2048"), std::string::npos) << out;
    {
        // unzip takes the ZIP64 end records too (on ASCII names: it warns about any UTF-8 name of
        // an archive made on a FAT host, which is what ours say they are)
        const std::string plain = tmp.file("plain.zip");
        ZipOutputDir zip(plain, 1);
        zip.writeFile("a.bin", constByteSpan(std::string("alpha alpha alpha")));
        zip.writeFile("dir\\b.bin", constByteSpan(big));
        zip.finish();
        EXPECT_EQ(system(("unzip -tqq '" + plain + "'").c_str()), 0) << "unzip reads it";
    }

    ZipInputDir in(path);
    ASSERT_TRUE(in.isOpen());
    EXPECT_TRUE(in.validate());
    // The size read first makes the buffer fit exactly, so the count returned by readFile equals
    // the entry size.
    Bytes b(static_cast<size_t>(in.readSize("dir/b.bin")));
    EXPECT_EQ(in.readFile("dir/b.bin", byteSpan(b)), static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(std::string(b.begin(), b.end()), big);
    EXPECT_EQ(in.readSize("empty.bin"), 0);
    EXPECT_EQ(readFileString(in, "empty.bin"), "");
    EXPECT_EQ(readFileString(in, "d\xc3\xa9j\xc3\xa0.bin"), "accents");
}

TEST(ZipInputDirTest, LooksNamesUpIgnoringCaseAndSeparator)
{
    TempDir tmp;
    const std::string path = tmp.file("in.zip");
    pythonArchive(path, "a.bin=0123456789\ndir/b.bin=bee\n");
    ZipInputDir zip(path);
    ASSERT_TRUE(zip.isOpen());
    for (const char* name : {"dir/b.bin", "dir\\b.bin", "DIR/B.BIN", "Dir\\B.bin"})
        EXPECT_TRUE(zip.fileExists(name)) << name;
    // The whole path has to match; the last part of dir/b.bin alone does not find it.
    EXPECT_FALSE(zip.fileExists("b.bin"));
    EXPECT_EQ(zip.readSize("A.BIN"), 10);

    std::string exact(10, '.'), larger(14, '.'), smaller(4, '.');
    EXPECT_EQ(zip.readFile("a.bin", byteSpan(exact)), 10);
    EXPECT_EQ(exact, "0123456789");
    // With a larger buffer the result is the buffer size, 14, not the 10 bytes of the entry, and
    // the four bytes behind the content keep their dots. A caller that needs the true length has
    // to ask readSize.
    EXPECT_EQ(zip.readFile("a.bin", byteSpan(larger)), 14);
    EXPECT_EQ(larger, "0123456789....");
    EXPECT_EQ(verifyMessage([&] { zip.readFile("a.bin", byteSpan(smaller)); }),
              kSource + "(207): Cannot read file a.bin from " + path +
                  ", buffer too small (-201) (mz_zip_reader_extract_to_mem(&archive_, idx, buf, size, 0)) in read");

    EXPECT_FALSE(zip.fileExists("missing.bin"));
    // fileExists answers false for a missing name, while readSize and readFile throw, each with
    // its own message.
    EXPECT_EQ(verifyMessage([&] { zip.readSize("missing.bin"); }),
              kSource + "(277): File missing.bin not found in " + path + " (idx >= 0) in readSize");
    EXPECT_EQ(verifyMessage([&] { zip.readFile("missing.bin", byteSpan(exact)); }),
              kSource + "(206): File missing.bin not found in " + path + " (idx >= 0) in read");

    zip.close();
    EXPECT_FALSE(zip.isOpen());
    zip.close();
    // On a closed directory even fileExists throws: false would wrongly say that the archive was
    // searched.
    EXPECT_NE(verifyMessage([&] { zip.fileExists("a.bin"); }).find("(190): Cannot locate file " + path + ", invalid parameter"),
              std::string::npos);
}

TEST(ZipInputDirTest, ListsFilesInNormalFormAndFindsThemAgain)
{
    TempDir tmp;
    const std::string path = tmp.file("list.zip");
    pythonArchive(path, "folder/=\nDIRATTR:attr=\nx/./y.bin=why\na/../b.bin=bee\nplain.txt=p\n");
    ZipInputDir zip(path);
    ASSERT_TRUE(zip.isOpen());
    const std::vector<fs::path> names = zip.listFiles();
    // Both kinds of directory entry are left out, the trailing slash and the attribute. The rest
    // keep archive order with dots resolved: x/./y.bin becomes x/y.bin and a/../b.bin becomes
    // b.bin.
    EXPECT_EQ(names, (std::vector<fs::path>{"x/y.bin", "b.bin", "plain.txt"}));
    // The archive stores this entry as x/./y.bin, so lookup has to accept the listed form too;
    // copyFiles below needs the same, as it works from one directory to another.
    EXPECT_EQ(readFileString(zip, "x/y.bin"), "why");

    TempDir out;
    RelativeDiskDir disk(out.path());
    copyFiles(zip, disk);
    EXPECT_EQ(testsupport::readFileBytes(out.file("b.bin")), "bee");
    EXPECT_EQ(testsupport::readFileBytes(out.file("x/y.bin")), "why");
}

TEST(ZipInputDirTest, RefusesArchivesThatAreBrokenOrEscapeTheirRoot)
{
    TempDir tmp;
    testsupport::writeFileBytes(tmp.file("empty.zip"), "");
    testsupport::writeFileBytes(tmp.file("text.zip"), "this is no archive at all");
    pythonArchive(tmp.file("good.zip"), "a.bin=" + std::string(5000, 'a') + "\nb.bin=bbbbbbbbbbbbbbbb\n");
    const std::string good = testsupport::readFileBytes(tmp.file("good.zip"));
    // Cutting 30 bytes removes the 22-byte end record and the last 8 bytes of the central
    // directory, so the entries can no longer be located although their data is still there.
    testsupport::writeFileBytes(tmp.file("truncated.zip"), good.substr(0, good.size() - 30));
    for (const char* name : {"missing.zip", "empty.zip", "text.zip", "truncated.zip"}) {
        // The constructor does not throw on a bad archive. The failure shows in isOpen, and a
        // later use throws.
        ZipInputDir zip(tmp.file(name));
        EXPECT_FALSE(zip.isOpen()) << name;
        EXPECT_NE(verifyMessage([&] { zip.fileExists("a.bin"); }), "") << name;
    }

    // Parent steps, a path that climbs out only after entering a folder, a root path, a backslash
    // form and a drive letter. The order must match the script's arguments below, since archive
    // bad_i is checked against element i.
    const std::vector<std::string> escaping = {"../x", "a/../../x", "/etc/passwd", "..\\x", "C:/x"};
    python(R"(
import sys, zipfile
for i, name in enumerate(sys.argv[2:]):
    with zipfile.ZipFile('%s/bad_%d.zip' % (sys.argv[1], i), 'w') as z:
        z.writestr('ok.bin', 'fine')
        z.writestr(name, 'escaped')
)",
           "'" + tmp.path() + "' '../x' 'a/../../x' '/etc/passwd' '..\\x' 'C:/x'");
    for (size_t i = 0; i < escaping.size(); ++i) {
        ZipInputDir zip(tmp.file("bad_" + std::to_string(i) + ".zip"));
        // Each archive also holds the harmless ok.bin, first in order: one escaping name is enough
        // to refuse the whole archive.
        EXPECT_FALSE(zip.isOpen()) << escaping[i];
        EXPECT_EQ(zip.entryOutside(), escaping[i]);
        EXPECT_EQ(zip.openFailure(), "entry name is absolute or leaves the archive root");
    }
    ZipInputDir broken(tmp.file("text.zip"));
    // entryOutside is filled only for an escaping name; for a file that is no archive it stays
    // empty and openFailure alone gives the reason.
    EXPECT_EQ(broken.entryOutside(), "");
    EXPECT_EQ(broken.openFailure(), "failed to open file or not a ZIP archive");
}

TEST(ZipInputDirTest, ReadersOfOneDirectoryReadAtTheSameTimeOnThreads)
{
    TempDir tmp;
    const std::string path = tmp.file("many.zip");
    std::vector<std::pair<std::string, std::string>> entries;
    // Sizes run from 100 to 14863 bytes and each entry has its own seed, so data taken from a
    // neighbouring entry would differ.
    for (int i = 0; i < 400; ++i)
        entries.emplace_back("frame_" + std::to_string(i) + (i % 2 ? ".jpg" : ".ply"), randomBytes(100 + 37 * i, i));
    testsupport::writeZip(path, entries);
    ZipInputDir zip(path);
    ASSERT_TRUE(zip.isOpen());
    std::atomic<int> next{0}, wrong{0};
    auto work = [&] {
        // The atomic increment hands each index to exactly one thread, so the 400 entries are
        // shared out without a lock.
        for (int i = next++; i < static_cast<int>(entries.size()); i = next++) {
            // A new reader per entry makes the threads call reader() on the shared directory at
            // the same time as others read and destroy theirs. Mismatches are summed in an atomic
            // and checked once, after the join.
            std::unique_ptr<ZipInputDir> own = zip.reader();
            const std::string got = readFileString(*own, entries[static_cast<size_t>(i)].first);
            wrong += got != entries[static_cast<size_t>(i)].second;
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(zip.isOpen()); // the readers' ends leave it open

    // A file replaced since the directory was read has a directory of its own.
    testsupport::writeZip(tmp.file("other.zip"), {{"only.bin", "new"}});
    // The rename puts a different file under the same path while `zip` still has the earlier
    // archive open. The next reader must follow the path, not the directory `zip` has in memory.
    boost::filesystem::rename(tmp.file("other.zip"), path);
    std::unique_ptr<ZipInputDir> fresh = zip.reader();
    ASSERT_TRUE(fresh->isOpen());
    EXPECT_EQ(readFileString(*fresh, "only.bin"), "new");
    EXPECT_FALSE(fresh->fileExists("frame_0.ply"));
    // and a closed reader's reader opens the archive anew
    zip.close();
    std::unique_ptr<ZipInputDir> reopened = zip.reader();
    EXPECT_TRUE(reopened->isOpen());
    EXPECT_EQ(readFileString(*reopened, "only.bin"), "new");
}

TEST(ZipInputDirTest, DetectsDamagedDataAndLyingSizes)
{
    TempDir tmp;
    const std::string path = tmp.file("damaged.zip");
    // stored.bin is uncompressed, so its run of S can be found and altered in place. The search
    // for the central header starts 4 bytes past the first one to reach packed.bin, whose size
    // field lies 24 bytes in. It becomes 0xFFFFFFF0, just below 0xFFFFFFFF, which would refer to a
    // ZIP64 field. The true size is 16384. For pieces.bin, flipping the lowest checksum bit in
    // both headers keeps them in agreement, so only summing the data reveals the change.
    python(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('stored.bin', b'S' * 64, zipfile.ZIP_STORED)
    z.writestr('packed.bin', bytes(range(256)) * 64, zipfile.ZIP_DEFLATED)
data = bytearray(open(sys.argv[1], 'rb').read())
# one byte of stored.bin's data changes: the CRC-32 no longer matches
data[data.index(b'S' * 64) + 10] = ord('T')
open(sys.argv[1], 'wb').write(bytes(data))
# the same archive, with packed.bin's central size claiming a terabyte
z = zipfile.ZipFile(sys.argv[1])
info = z.getinfo('packed.bin')
cd = data.index(b'PK\x01\x02' , data.index(b'PK\x01\x02') + 4)
data[cd + 24:cd + 28] = (0xFFFFFFF0).to_bytes(4, 'little')
open(sys.argv[2], 'wb').write(bytes(data))
# an entry of many pieces of compressed data, its checksum summed across them; a copy whose
# checksum (local and central, which must agree) is one off
import random
with zipfile.ZipFile(sys.argv[3], 'w') as z:
    z.writestr('pieces.bin', random.Random(7).randbytes(300000), zipfile.ZIP_DEFLATED)
open(sys.argv[3] + '.raw', 'wb').write(random.Random(7).randbytes(300000))
data = bytearray(open(sys.argv[3], 'rb').read())
for at, header in ((14, b'PK\x03\x04'), (16, b'PK\x01\x02')):
    h = data.index(header)
    data[h + at] ^= 1
open(sys.argv[4], 'wb').write(bytes(data))
)",
           "'" + path + "' '" + tmp.file("liar.zip") + "' '" + tmp.file("pieces.zip") + "' '" + tmp.file("wrongsum.zip") + "'");
    {
        ZipInputDir zip(path);
        // The directory records are intact, so opening succeeds; the changed byte is noticed when
        // that entry is read.
        ASSERT_TRUE(zip.isOpen());
        std::string buffer(64, '\0');
        EXPECT_NE(verifyMessage([&] { zip.readFile("stored.bin", byteSpan(buffer)); }).find("CRC-32 check failed"),
                  std::string::npos);
        // Damage in one entry leaves the others readable. These reads must come before validate,
        // because a failed validate also closes the archive.
        EXPECT_EQ(readFileBytes(zip, "packed.bin").size(), 256u * 64);
        EXPECT_FALSE(zip.validate());
        EXPECT_FALSE(zip.isOpen());
    }
    {
        ZipInputDir zip(tmp.file("liar.zip"));
        ASSERT_TRUE(zip.isOpen());
        // The declared size is rejected when it is asked for, so a caller never gets to allocate
        // nearly 4 GiB for it.
        EXPECT_NE(verifyMessage([&] { zip.readSize("packed.bin"); })
                      .find("Cannot get file stats " + tmp.file("liar.zip") + ", declared size cannot come from the compressed data"),
                  std::string::npos);
        EXPECT_THROW(readFileBytes(zip, "packed.bin"), VerifyError);
    }
    {
        ZipInputDir zip(tmp.file("pieces.zip"));
        const auto read = readFileBytes(zip, "pieces.bin");
        const std::string raw = testsupport::readFileBytes(tmp.file("pieces.zip") + ".raw");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 300000 bytes.
        EXPECT_TRUE(std::string(read.begin(), read.end()) == raw);
        ZipInputDir wrong(tmp.file("wrongsum.zip"));
        std::string buffer(300000, '\0');
        EXPECT_NE(verifyMessage([&] { wrong.readFile("pieces.bin", byteSpan(buffer)); }).find("CRC-32 check failed"),
                  std::string::npos);
    }
}

TEST(ZipOutputDirTest, ClearFinishAndDestructionKeepTheArchiveConsistent)
{
    TempDir tmp;
    const std::string path = tmp.file("c.zip");
    // Opens the archive anew on each call, so it reports what is on disk under the final path and
    // not the state of any writer.
    auto names = [&] {
        ZipInputDir in(path);
        std::vector<std::string> list;
        for (const fs::path& p : in.listFiles())
            list.push_back(p.string());
        return list;
    };
    {
        ZipOutputDir zip(path, 1);
        for (const char* n : {"1", "2", "3"})
            zip.writeFile(n, constByteSpan(std::string("data")));
        // Drops the three entries but leaves the writer open, so the archive ends up with `last`
        // alone.
        zip.clear();
        zip.writeFile("last", constByteSpan(std::string("data")));
        zip.finish();
        EXPECT_EQ(verifyMessage([&] { zip.writeFile("late", constByteSpan(std::string("x"))); }),
                  kSource + "(89): Cannot add entry late to archive " + path + ", invalid parameter (-210) (res) in write");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"last"});

    {
        ZipOutputDir zip(path, 1);
        zip.writeFile("unfinished", constByteSpan(std::string("data")));
    } // destroyed unfinished: finalised
    EXPECT_EQ(names(), std::vector<std::string>{"unfinished"});

    // Here the destructor runs while an exception unwinds the stack, and the half-written archive
    // must not replace the one from the block above. Leaving the scope normally, as that block
    // does, finalises it.
    try {
        ZipOutputDir zip(path, 1);
        zip.writeFile("half", constByteSpan(std::string("data")));
        throw std::runtime_error("the save failed elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(names(), std::vector<std::string>{"unfinished"}) << "an archive dropped by an error is abandoned";

    for (const char* bad : {"../x", "/abs", "a/../../x"}) {
        ZipOutputDir zip(path, 1);
        zip.writeFile("fine", constByteSpan(std::string("x")));
        // A refused name throws and also marks the archive as incomplete. The finish that follows
        // discards it without throwing, even though `fine` had been written.
        EXPECT_NE(verifyMessage([&] { zip.writeFile(bad, constByteSpan(std::string("x"))); })
                      .find("entry name is absolute or leaves the archive root"),
                  std::string::npos)
            << bad;
        zip.finish(); // incomplete: discarded
        EXPECT_FALSE(zip.isOpen());
    }
    {
        ZipOutputDir zip(path, 1);
        zip.writeFile("fine", constByteSpan(std::string("x")));
        // The byte 0xFF cannot occur in UTF-8. This failure arrives as std::range_error instead of
        // a verify error, and it must spoil the archive just the same.
        EXPECT_THROW(zip.writeFile("not\xffutf8", constByteSpan(std::string("x"))), std::range_error);
        zip.finish(); // incomplete: discarded
    }
    {
        ZipOutputDir zip(path, 1);
        zip.writeFile("fine", constByteSpan(std::string("x")));
        zip.abandon();
        EXPECT_FALSE(zip.isOpen());
    }
    // None of the refused, invalid or abandoned saves above has touched the archive that was
    // finalised earlier.
    EXPECT_EQ(names(), std::vector<std::string>{"unfinished"});
    RelativeDiskDir folder(tmp.path());
    EXPECT_EQ(folder.listFiles(), std::vector<fs::path>{"c.zip"}) << "no unfinished archive is left behind";
}

TEST(ZipOutputDirTest, FailedWriteLeavesTheOldArchive)
{
    TempDir tmp;
    const std::string path = tmp.file("keep.zip");
    {
        ZipOutputDir zip(path, 1);
        zip.writeFile("old", constByteSpan(std::string("old data")));
    }
    const std::string before = testsupport::readFileBytes(path);
    // 4 MiB that deflate cannot shrink, so the write is certain to cross the 1 MiB limit set
    // below.
    const std::string noise = randomBytes(4 << 20, 2);

    // Crossing the limit raises SIGXFSZ, whose default action ends the process. With the signal
    // ignored, the write fails with an error that the writer can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, which lets an unprivileged process
    // raise the soft one again.
    small.rlim_cur = 1 << 20;
    std::string message;
    {
        ZipOutputDir zip(path, 1);
        setrlimit(RLIMIT_FSIZE, &small);
        message = verifyMessage([&] { zip.writeFile("noise", constByteSpan(noise)); });
        // The limit applies to the whole process, so it is lifted right after the one call that
        // should fail. It also shows that the next write is refused because of the earlier failure
        // and not for lack of room.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_NE(verifyMessage([&] { zip.writeFile("more", constByteSpan(std::string("x"))); })
                      .find("archive is incomplete after an earlier failed write"),
                  std::string::npos);
        zip.finish();
    }
    // The handler is restored only after the writer is gone, so no write of this test runs with
    // the default action in force.
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_NE(message.find("Cannot add entry noise to archive " + path), std::string::npos) << message;
    EXPECT_EQ(testsupport::readFileBytes(path), before);
    RelativeDiskDir folder(tmp.path());
    EXPECT_EQ(folder.listFiles(), std::vector<fs::path>{"keep.zip"});
}

// A save killed part-way (the process ended by SIGKILL while it wrote) leaves its unfinished
// archive beside the old one; the next save of the same archive leaves no part behind.
TEST(ZipOutputDirTest, AKilledSaveFollowedByAGoodOneLeavesNoPart)
{
    TempDir tmp;
    const std::string path = tmp.file("project.zemko");
    {
        ZipOutputDir zip(path, 1);
        zip.writeFile("old", constByteSpan(std::string("old data")));
    }
    // The pipe tells the parent when the child has really written its entry; killing it earlier
    // might leave no part to look for.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t saver = ::fork();
    // The child must never return into the test framework, or the remaining tests would run twice.
    // It leaves by _exit, which skips destructors and exit handlers, or waits in pause until it is
    // killed.
    if (saver == 0) {
        ZipOutputDir zip(path, 1);
        zip.writeFile("frame_0.ply", constByteSpan(randomBytes(1 << 20, 3)));
        const char written = 'w';
        if (::write(ready[1], &written, 1) != 1)
            ::_exit(1);
        // Waiting inside this scope keeps the writer alive, so its destructor cannot finalise the
        // archive before the kill.
        for (;;)
            ::pause();
    }
    char written = 0;
    // Blocks until the child's byte arrives.
    ASSERT_EQ(::read(ready[0], &written, 1), 1);
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    RelativeDiskDir folder(tmp.path());
    const std::vector<fs::path> afterKill = folder.listFiles();
    // The two files are the old project.zemko and the part of the killed save.
    ASSERT_EQ(afterKill.size(), 2u) << "the killed save left its part";

    {
        ZipOutputDir zip(path, 1);
        zip.writeFile("new", constByteSpan(std::string("new data")));
    }
    // The directory is listed again from disk: the good save has removed the dead process's part
    // as well as its own.
    EXPECT_EQ(folder.listFiles(), std::vector<fs::path>{"project.zemko"});
    ZipInputDir saved(path);
    EXPECT_TRUE(saved.fileExists("new"));
}

// Sizes of 4 GiB and more live in the ZIP64 extra field, the 32-bit fields then hold 0xFFFFFFFF.
// Such records are legal for any size, so a small entry shows that the true size is taken.
TEST(ZipInputDirTest, TakesSizesFromZip64Records)
{
    TempDir tmp;
    const std::string path = tmp.file("zip64.zip");
    // The extra field has id 1 and 16 bytes of data: the true size and the compressed size, 8
    // bytes each and equal because the entry is stored. Python reads the archive back first, so a
    // mistake in these hand-packed records is not blamed on the reader.
    python(R"(
import sys, struct, zlib, zipfile
name, data = b'scan_0/frame.bin', b'zip64 sized content'
crc, n = zlib.crc32(data), len(data)
extra = struct.pack('<HHQQ', 1, 16, n, n)
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0x800, 0, 0, 0x21, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                    len(name), len(extra)) + name + extra + data
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0x800, 0, 0, 0x21, crc, 0xFFFFFFFF,
                      0xFFFFFFFF, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
open(sys.argv[1], 'wb').write(local + central + end)
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None and z.getinfo(name.decode()).file_size == n
)",
           "'" + path + "'");
    ZipInputDir zip(path);
    ASSERT_TRUE(zip.isOpen());
    // The 19 bytes of the content, not the 0xFFFFFFFF in the 32-bit field. The size check that
    // rejects impossible claims must therefore work on the ZIP64 value.
    EXPECT_EQ(zip.readSize("scan_0\\frame.bin"), 19);
    EXPECT_EQ(readFileString(zip, "scan_0/frame.bin"), "zip64 sized content");
    EXPECT_TRUE(zip.validate());
}

} // namespace
