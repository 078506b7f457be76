/*
 * Exercises the directory types that read and write whole files (on disk, below a fixed root, in a
 * memory buffer, on a stream, or nowhere) together with the path checks and document saving built
 * on them. Tests that touch the disk work below a TempDir and look at the result either through
 * the directory under test or straight through boost and testsupport, so a fault in the reader
 * cannot hide one in the writer. Many failures are compared as whole message texts, including the
 * number after the source path, so rewording or moving a check in the tested source means updating
 * the expected strings here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "support/testSupport.h"
#include "support/verifyMessage.h"
#include "types/Filesystem.h"

namespace {

using namespace scanner;
using testsupport::TempDir;
using testsupport::verifyMessage;

// Start of the expected message texts. It is spelled with backslashes whatever system the test
// runs on, because the messages are compared character for character.
const std::string kSource = "..\\..\\source\\types\\Filesystem.cpp";

// Turns bytes into a string so that a failed comparison prints readable text.
std::string text(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

// The smallest document that can be saved: save makes one writeFile call with the name it was
// given, so the bytes that arrive can be compared with the constructor argument.
class TinyDocument : public document::Binary {
public:
    explicit TinyDocument(std::string content) : content_(std::move(content)) {}
    void save(OutputDir& dir, const boost::filesystem::path& name) const override
    {
        dir.writeFile(name, constByteSpan(content_));
    }

private:
    std::string content_;
};

TEST(FilePathKinds, NamesAreCheckedTextually)
{
    // The path kinds are not a plain either-or: the empty string is neither a file nor a
    // directory, which is why the directory expectation below also tests *c.path. A last element
    // of "." makes a directory, while "a/.." still counts as a file here.
    struct Case {
        const char* path;
        bool file;
    } cases[] = {{"a", true},     {"a/b.ply", true}, {"scan_0\\frame_1.ply", true}, {"/abs/x", true},
                 {"a/", false},   {"a\\", false},    {"", false},                   {"a/.", false},
                 {".", false},    {"a/..", true}};
    // Three entry points must agree on each path: the two predicates and the FilePath constructor.
    // An empty text from verifyMessage means that the constructor accepted the path.
    for (const Case& c : cases) {
        EXPECT_EQ(isFilePath(c.path), c.file) << c.path;
        EXPECT_EQ(isDirectoryPath(c.path), !c.file && *c.path) << c.path;
        EXPECT_EQ(verifyMessage([&] { FilePath p(c.path); }).empty(), c.file) << c.path;
    }
    // The checks are function objects, so the function name at the end of these messages is
    // "operator ()".
    EXPECT_EQ(verifyMessage([] { FilePath p("data/"); }),
              kSource + "(33): Path should be a file: data/ (p.is_file()) in operator ()");
    EXPECT_EQ(verifyMessage([] { requireDirectory()("data"); }),
              kSource + "(38): Path should be a directory: data (p.is_directory()) in operator ()");
    EXPECT_EQ(verifyMessage([] { requireAbsolute()("data"); }),
              kSource + "(43): Path should be absolute: data (p.is_absolute()) in operator ()");
    EXPECT_EQ(verifyMessage([] { requireRelative()("/data"); }),
              kSource + "(48): Path should be relative: /data (p.is_relative()) in operator ()");
    EXPECT_NO_THROW(requireAbsolute()("/data"));
    EXPECT_NO_THROW(requireRelative()("data"));
}

TEST(DiskDirTest, ReadsAndWritesWholeFilesByAbsoluteName)
{
    TempDir tmp;
    DiskDir dir;
    const std::string name = tmp.file("new/sub/file.bin");
    const std::string content = "0123456789";
    // The temporary TempDir-based name has two missing levels, "new" and "new/sub"; both have to
    // be made before the file can be opened.
    dir.writeFile(name, constByteSpan(content)); // creates the missing folders
    EXPECT_TRUE(dir.fileExists(name));
    EXPECT_TRUE(dir.fileExists(tmp.file("new"))); // a folder exists too
    EXPECT_FALSE(dir.fileExists(tmp.file("missing")));
    EXPECT_EQ(dir.readSize(name), 10);
    // This directory has no root of its own, so there is nothing to list even after a file was
    // written through it.
    EXPECT_TRUE(dir.listFiles().empty());

    // A buffer larger than the file is not an error: 10 of 16 bytes are filled, the count says so,
    // and the last six '#' stay as they were.
    std::string longer(16, '#');
    EXPECT_EQ(dir.readFile(name, byteSpan(longer)), 10);
    EXPECT_EQ(longer, "0123456789######");
    // A buffer smaller than the file gets just the first bytes, again without an error, so callers
    // that want the whole file must size the buffer from readSize.
    std::string shorter(4, '#');
    EXPECT_EQ(dir.readFile(name, byteSpan(shorter)), 4);
    EXPECT_EQ(shorter, "0123");

    // a stream over the file, from the disk, that can seek like a file
    const std::unique_ptr<std::istream> in = dir.openStream(name);
    // Seeking to offset 3 of the ten bytes leaves seven to read.
    in->seekg(3);
    std::string rest((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rest, "3456789");

    // The new content is shorter than the old, so an overwrite that failed to cut the file would
    // show as "xy23456789". The temporary string lives until the end of the full expression, hence
    // the span stays valid during the call.
    dir.writeFile(name, constByteSpan(std::string("xy")));
    EXPECT_EQ(text(readFileBytes(dir, name)), "xy");
    // An empty span is a real write: it leaves an empty file instead of keeping "xy".
    dir.writeFile(name, ConstByteSpan());
    EXPECT_EQ(readFileString(dir, name), "");
}

TEST(DiskDirTest, FailuresCarryTheirTexts)
{
    TempDir tmp;
    DiskDir dir;
    const std::string missing = tmp.file("missing.bin");
    Bytes buffer(4);
    EXPECT_EQ(verifyMessage([&] { dir.readSize(missing); }),
              kSource + "(289): Cannot read file size from " + missing + ": No such file or directory in readSize");
    EXPECT_EQ(verifyMessage([&] { dir.readFile(missing, byteSpan(buffer)); }),
              kSource + "(299): Cannot open file " + missing + ": No such file or directory in readFile");
    // On Linux a folder can be opened for reading and fails at the read itself, so the text says
    // "Cannot read" and not "Cannot open".
    EXPECT_EQ(verifyMessage([&] { dir.readFile(tmp.path(), byteSpan(buffer)); }),
              kSource + "(308): Cannot read file " + tmp.path() + ": Is a directory in readFile");
    // a stream fails as the whole read does
    EXPECT_EQ(verifyMessage([&] { dir.openStream(missing); }),
              kSource + "(289): Cannot read file size from " + missing + ": No such file or directory in readSize");
    // The two stream failures show the order of the steps: a missing file already stops the size
    // query, while a folder passes it and fails in the read.
    EXPECT_EQ(verifyMessage([&] { dir.openStream(tmp.path()); }),
              kSource + "(308): Cannot read file " + tmp.path() + ": Is a directory in readFile");
    // Each entry holds a call and the rest of its message after kSource. The name at the end
    // differs per entry because each method checks the path itself, before it goes to the disk.
    struct {
        std::function<void()> call;
        std::string expected;
    } relative[] = {
        {[&] { dir.fileExists("rel.bin"); }, "(316): Path should be absolute: rel.bin (name.is_absolute()) in fileExists"},
        {[&] { dir.readSize("rel.bin"); }, "(286): Path should be absolute: rel.bin (name.is_absolute()) in readSize"},
        {[&] { dir.readFile("rel.bin", byteSpan(buffer)); },
         "(296): Path should be absolute: rel.bin (name.is_absolute()) in readFile"},
        {[&] { dir.writeFile("rel.bin", constByteSpan(buffer)); },
         "(266): Path should be absolute: rel.bin (name.is_absolute()) in writeFile"},
    };
    for (auto& c : relative)
        EXPECT_EQ(verifyMessage(c.call), kSource + c.expected);
    EXPECT_FALSE(boost::filesystem::exists(tmp.file("rel.bin")));
}

// The file size limit makes the write of the new content fail half way.
TEST(DiskDirTest, FailedWriteKeepsTheFileItReplaces)
{
    // The old file must survive a failed replacement, so the new content has to be complete before
    // it takes the name over. The test provokes a real write error with a process limit instead of
    // simulating one.
    TempDir tmp;
    DiskDir dir;
    const std::string name = tmp.file("keep.bin");
    dir.writeFile(name, constByteSpan(std::string("old content")));

    // 64 KiB against a limit of 4096 bytes: the write can begin but cannot finish.
    const std::string big(64 * 1024, 'n');
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored the write fails with an error code instead, which gives the "File too large"
    // text.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // The soft limit alone is lowered. The hard limit stays, since an unprivileged process could
    // not raise it again afterwards.
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const std::string message = verifyMessage([&] { dir.writeFile(name, constByteSpan(big)); });
    // The limit holds for the whole process, including the output of the test program, so it is
    // lifted before anything is checked; the message is kept in a variable for that reason. The
    // signal handler comes back after the limit, when the signal can no longer be caused by it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, kSource + "(280): Cannot write file " + name + ": File too large in writeFile");
    EXPECT_EQ(testsupport::readFileBytes(name), "old content");
    RelativeDiskDir folder(tmp.path());
    EXPECT_EQ(folder.listFiles(), std::vector<fs::path>{"keep.bin"}) << "no partial file is left beside it";
}

// A process that has ended: its number names no process any more.
pid_t endedProcess()
{
    // The child leaves through _exit, so it runs no exit handlers and does not flush output
    // buffers copied from the parent. The waitpid call matters as well: until the child is waited
    // for, its number still names a process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Names of the direct entries of a folder, hidden ones and subfolders included. They are sorted
// because directory iteration has no defined order.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A write killed part-way leaves its hidden part beside the file it was to replace; the next write
// of the same file removes such parts, but never one that a live writer holds (locked, in this
// process or another) or may be about to lock (its process still runs), nor another file's.
TEST(DiskDirTest, AWriteRemovesThePartsThatEndedWritersLeftOfTheSameFile)
{
    TempDir tmp;
    // Three process numbers cover the cases: one that has ended, the parent as another process
    // that still runs, and this process itself.
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    // Of the nine parts two go: the unlocked one of the ended process and the unlocked one of this
    // process, whose own running does not protect it. A lock saves a part whoever wrote it, and an
    // unlocked part of the running parent stays. The last four stay because of their names:
    // another file's part, one without the second number, one with "x" in place of the process
    // number, and one that merely begins alike.
    const struct {
        std::string name;
        bool locked;
        bool stays;
    } parts[] = {
        {".keep.bin.part-" + dead + "-0", false, false},
        {".keep.bin.part-" + dead + "-1", true, true},
        {".keep.bin.part-" + alive + "-2", false, true},
        {".keep.bin.part-" + self + "-3", false, false},
        {".keep.bin.part-" + self + "-4", true, true},
        {".other.bin.part-" + dead + "-0", false, true},
        {".keep.bin.part-" + dead, false, true},
        {".keep.bin.part-x-1", false, true},
        {".keep.bin.partial", false, true},
    };
    // The descriptors stay open until after the write, because closing one would release its lock.
    std::vector<int> writers;
    std::vector<std::string> staying{"keep.bin"};
    for (const auto& part : parts) {
        testsupport::writeFileBytes(tmp.file(part.name), "part of a save");
        if (part.locked) {
            // An flock lock belongs to the open file description, not to the process. A later open
            // of the same file therefore meets this lock even within this process, which is what
            // the locked part with our own number relies on.
            writers.push_back(::open(tmp.file(part.name).c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(writers.back(), LOCK_EX), 0);
        }
        if (part.stays)
            staying.push_back(part.name);
    }
    std::sort(staying.begin(), staying.end());

    DiskDir().writeFile(tmp.file("keep.bin"), constByteSpan(std::string("new content")));
    // Comparing the complete listing checks two things at once: the right parts are gone, and the
    // write left no part of its own behind.
    EXPECT_EQ(namesIn(tmp.path()), staying);
    EXPECT_EQ(testsupport::readFileBytes(tmp.file("keep.bin")), "new content");
    for (int fd : writers)
        ::close(fd);
}

TEST(RelativeDiskDirTest, NamesStayBelowTheRoot)
{
    TempDir tmp;
    // A relative root would change its meaning with the current folder, so the constructor refuses
    // it.
    EXPECT_EQ(verifyMessage([] { RelativeDiskDir d("relative/root"); }),
              kSource + "(337): Path should be absolute: relative/root (path_.is_absolute()) in RelativeDiskDir");

    // The root folder need not exist yet; the first write below makes it.
    RelativeDiskDir dir(tmp.file("root"));
    EXPECT_EQ(dir.path(), fs::path(tmp.file("root")));
    Bytes data{1, 2, 3};
    // ".." is allowed as long as the name stays inside: "a/../b.bin" is "b.bin", and no folder "a"
    // has to exist beforehand.
    dir.writeFile("a/../b.bin", constByteSpan(data));
    EXPECT_TRUE(boost::filesystem::exists(tmp.file("root/b.bin")));
    dir.writeFile("sub\\c.bin", constByteSpan(data)); // '\' separates elements
    EXPECT_TRUE(boost::filesystem::exists(tmp.file("root/sub/c.bin")));
    EXPECT_TRUE(dir.fileExists("./sub/c.bin"));

    // Absolute: a drive or share with a root.
    const std::string absolute[] = {"C:\\x", "c:/x", "\\\\server\\share\\x", "//server/share/x"};
    // The message quotes the name as it was given, with its own separators, and not in a
    // normalized form.
    for (const std::string& name : absolute)
        EXPECT_EQ(verifyMessage([&] { dir.writeFile(name, constByteSpan(data)); }),
                  kSource + "(343): Path should be relative: " + name + " (name.is_relative()) in writeFile");
    EXPECT_EQ(verifyMessage([&] { dir.readSize("C:/x"); }),
              kSource + "(349): Path should be relative: C:/x (name.is_relative()) in readSize");
    EXPECT_EQ(verifyMessage([&] { dir.readFile("C:/x", byteSpan(data)); }),
              kSource + "(355): Path should be relative: C:/x (name.is_relative()) in readFile");
    EXPECT_EQ(verifyMessage([&] { dir.fileExists("C:/x"); }),
              kSource + "(361): Path should be relative: C:/x (name.is_relative()) in fileExists");
    // A leading separator alone, or a drive without a root, names something below the root.
    for (const auto& [name, under] : std::vector<std::pair<std::string, std::string>>{
             {"/lead.bin", "lead.bin"}, {"\\back.bin", "back.bin"}, {"//two/x.bin", "two/x.bin"}, {"C:drive.bin", "C:drive.bin"}}) {
        // "//two/x.bin" shows where the limit lies: with just two elements it is no share with a
        // root, so it lands in two/x.bin, while "//server/share/x" above is refused. "C:drive.bin"
        // is kept whole as a plain file name.
        dir.writeFile(name, constByteSpan(data));
        EXPECT_TRUE(boost::filesystem::exists(tmp.file("root/" + under))) << name;
        EXPECT_TRUE(dir.fileExists(name)) << name;
    }
    // Dropping the leading separator must not switch off the climbing check: what remains here is
    // "../x".
    EXPECT_NE(verifyMessage([&] { dir.writeFile("/../x", constByteSpan(data)); }).find("Path should stay below the root"),
              std::string::npos);

    // The last name leaves the root and comes back into it, ending at root/x. It is refused all
    // the same, because no step on the way may climb above the root, wherever the path ends.
    const std::string climbing[] = {"../x", "a/../../x", "..\\x", "sub/../../root/x"};
    for (const std::string& name : climbing) {
        EXPECT_NE(verifyMessage([&] { dir.writeFile(name, constByteSpan(data)); }).find("Path should stay below the root"),
                  std::string::npos)
            << name;
        EXPECT_NE(verifyMessage([&] { dir.fileExists(name); }), "") << name;
    }
    // Both places a climbing name could have reached, beside the root and inside it, must be free
    // of a file.
    EXPECT_FALSE(boost::filesystem::exists(tmp.file("x")));
    EXPECT_FALSE(boost::filesystem::exists(tmp.file("root/x")));
    // The textual check accepts "a/.." as a file, but here it comes down to the root itself, which
    // cannot be written as a file.
    EXPECT_NE(verifyMessage([&] { dir.writeFile("a/..", constByteSpan(data)); }), "");

    // Failures of the disk show the root joined with the name.
    EXPECT_EQ(verifyMessage([&] { dir.readSize("nope.bin"); }),
              kSource + "(289): Cannot read file size from " + tmp.file("root/nope.bin") +
                  ": No such file or directory in readSize");
}

TEST(RelativeDiskDirTest, ListsFilesClearsAndSumsSizes)
{
    TempDir tmp;
    // A missing root counts as empty for a listing but is an error for the size sum, so a caller
    // of directorySize has to be sure that the folder exists.
    RelativeDiskDir missing(tmp.file("none"));
    EXPECT_TRUE(missing.listFiles().empty());
    EXPECT_THROW(directorySize(missing), boost::filesystem::filesystem_error);

    // The trailing separator is dropped from folder(). It matters because path comparison goes
    // element by element and would treat the two spellings as different.
    RelativeDiskDir dir(tmp.path() + "/");
    EXPECT_EQ(dir.folder(), fs::path(tmp.path()));
    dir.writeFile("top.bin", constByteSpan(std::string("12345")));
    dir.writeFile("x/y/deep.bin", constByteSpan(std::string("123")));
    // Folders without files add nothing to the listing or to the sum, yet clear has to remove them
    // too.
    boost::filesystem::create_directories(tmp.file("empty/inner"));
    std::vector<fs::path> names = dir.listFiles();
    // The listing promises no order, so it is sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<fs::path>{"top.bin", "x/y/deep.bin"}));
    // Listed names are relative to the root and can be handed straight back to the same directory;
    // copying files depends on that.
    for (const fs::path& n : names)
        EXPECT_TRUE(dir.fileExists(n));
    // 5 bytes of top.bin and 3 of deep.bin.
    EXPECT_EQ(directorySize(dir), 8u);

    // Clearing empties the root but keeps the root folder itself.
    dir.clear();
    EXPECT_TRUE(boost::filesystem::is_directory(tmp.path()));
    EXPECT_TRUE(boost::filesystem::is_empty(tmp.path()));
    EXPECT_TRUE(dir.listFiles().empty());
}

TEST(CopyFilesTest, CopiesEveryListedFileAndRefusesClimbingNames)
{
    TempDir tmp;
    RelativeDiskDir source(tmp.file("src"));
    source.writeFile("a.bin", constByteSpan(std::string("first")));
    // An empty file has to arrive as well; a copy that skipped zero sizes would lose it.
    source.writeFile("d/b.bin", constByteSpan(std::string("")));
    source.writeFile("d/e/c.bin", constByteSpan(std::string(100000, 'c')));
    RelativeDiskDir destination(tmp.file("dst"));
    copyFiles(source, destination);
    EXPECT_EQ(testsupport::readFileBytes(tmp.file("dst/a.bin")), "first");
    EXPECT_EQ(testsupport::readFileBytes(tmp.file("dst/d/b.bin")), "");
    EXPECT_EQ(testsupport::readFileBytes(tmp.file("dst/d/e/c.bin")), std::string(100000, 'c'));

    // A name from outside input never lands outside the destination.
    const std::string payload = "evil";
    // This source lists the name it was built with, unchecked, so the refusal has to come from the
    // destination.
    BufferInputDir outside(constByteSpan(payload), "../escaped.bin");
    EXPECT_THROW(copyFiles(outside, destination), VerifyError);
    // The destination root is "dst", so "../escaped.bin" would have ended up here.
    EXPECT_FALSE(boost::filesystem::exists(tmp.file("escaped.bin")));
}

TEST(EmptyDirTest, HoldsNothing)
{
    EmptyDir dir;
    Bytes data{1};
    // The write is accepted and dropped without an error, as the next two lines confirm.
    dir.writeFile("a.bin", constByteSpan(data));
    EXPECT_FALSE(dir.fileExists("a.bin"));
    EXPECT_TRUE(dir.listFiles().empty());
    EXPECT_EQ(verifyMessage([&] { dir.readSize("a.bin"); }), kSource + "(149): File a.bin doesn't exist in readSize");
    EXPECT_EQ(verifyMessage([&] { dir.readFile("a.bin", byteSpan(data)); }),
              kSource + "(154): File a.bin doesn't exist in readFile");
    // The shared directories are one object each, handed out again on every call.
    EXPECT_EQ(sharedEmptyDir().get(), sharedEmptyDir().get());
    EXPECT_EQ(sharedDiskDir().get(), sharedDiskDir().get());

    // The wrapper turns "missing" into "empty": a name the inner directory lacks is reported as
    // existing with size 0, where the bare EmptyDir throws.
    NonexistentAsEmptyInputDir wrapped(sharedEmptyDir());
    EXPECT_TRUE(wrapped.fileExists("anything"));
    EXPECT_EQ(wrapped.readSize("anything"), 0);
    // Reading nothing returns 0 and leaves the buffer alone, so data still holds its 1.
    EXPECT_EQ(wrapped.readFile("anything", byteSpan(data)), 0);
    EXPECT_EQ(data[0], 1);
    EXPECT_TRUE(wrapped.listFiles().empty());
}

TEST(SingleFileDirs, StreamReadsContinueAndNamesMatchByElement)
{
    std::istringstream anyStream("abcdefghij");
    // An empty name makes the directory answer to whatever name is asked. It then has no name to
    // list, so listFiles is empty although reads succeed.
    StreamInputDir any(anyStream, "");
    EXPECT_TRUE(any.fileExists("whatever.bin"));
    EXPECT_TRUE(any.listFiles().empty());
    std::string part(4, ' ');
    // Reads go on where the last one stopped: "abcd" now, "efghij" next. The order of calls on
    // such a directory therefore decides what they return.
    EXPECT_EQ(any.readFile("x", byteSpan(part)), 4);
    EXPECT_EQ(part, "abcd");
    // Finding the size must put the stream position back; otherwise the read after it would not
    // start at "e".
    EXPECT_EQ(any.readSize("x"), 10); // the whole stream, wherever it stands
    std::string rest(16, '.');
    EXPECT_EQ(any.readFile("x", byteSpan(rest)), 6);
    EXPECT_EQ(rest, "efghij..........");
    // The previous read ran into the end of the stream, and the size must still be found after
    // that.
    EXPECT_EQ(any.readSize("x"), 10);

    std::istringstream namedStream("xyz");
    StreamInputDir named(namedStream, "dir/file.bin");
    EXPECT_EQ(named.listFiles(), std::vector<fs::path>{"dir/file.bin"});
    // Names are compared element by element, so either separator matches, but letter case counts.
    EXPECT_TRUE(named.fileExists("dir\\file.bin"));
    EXPECT_FALSE(named.fileExists("DIR/file.bin"));
    // Unlike the messages of the disk directories, this one holds just the condition and not the
    // name.
    EXPECT_EQ(verifyMessage([&] { named.readSize("other.bin"); }), kSource + "(181): fileExists(name) in readSize");
    EXPECT_EQ(verifyMessage([&] { named.readFile("other.bin", byteSpan(part)); }),
              kSource + "(192): fileExists(name) in readFile");

    const std::string ten = "0123456789";
    BufferInputDir buffer(constByteSpan(ten), "a\\b");
    EXPECT_TRUE(buffer.fileExists("a/b"));
    EXPECT_EQ(buffer.readSize("a/b"), 10);
    std::string four(4, '.'), sixteen(16, '.');
    // In contrast to the stream, each read of a buffer starts at its beginning: four bytes first,
    // then all ten again.
    EXPECT_EQ(buffer.readFile("a/b", byteSpan(four)), 4);
    EXPECT_EQ(buffer.readFile("a/b", byteSpan(sixteen)), 10);
    EXPECT_EQ(sixteen, "0123456789......");
    EXPECT_EQ(verifyMessage([&] { buffer.readSize("b"); }), kSource + "(230): fileExists(name) in readSize");
    EXPECT_EQ(verifyMessage([&] { buffer.readFile("b", byteSpan(four)); }),
              kSource + "(236): fileExists(name) in readFile");
    // the stream of any other directory holds the bytes it read whole, and seeks in them
    const std::unique_ptr<std::istream> in = buffer.openStream("a/b");
    // Three bytes back from the end of the ten leaves "789".
    in->seekg(-3, std::ios::end);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>()), "789");
    // Opening a stream asks for the size first, so an unknown name is reported by readSize.
    EXPECT_EQ(verifyMessage([&] { buffer.openStream("b"); }), kSource + "(230): fileExists(name) in readSize");

    BufferOutputDir out;
    // The buffer holds a single file and ignores the name: the second write replaces the first.
    out.writeFile("one", constByteSpan(std::string("first file")));
    out.writeFile("two", constByteSpan(std::string("second")));
    EXPECT_EQ(std::string(out.data().begin(), out.data().end()), "second");
    // Clearing brings back the state without any data, with a null pointer as well as a zero size.
    out.clear();
    EXPECT_EQ(out.data().size(), 0);
    EXPECT_EQ(out.data().data(), nullptr);

    std::ostringstream sink;
    StreamOutputDir streamOut(sink);
    // Stream output simply follows on: neither names nor separators go into the stream, so two
    // files cannot be told apart afterwards.
    streamOut.writeFile("a", constByteSpan(std::string("ab")));
    streamOut.writeFile("b", constByteSpan(std::string("cd")));
    EXPECT_EQ(sink.str(), "abcd");
}

TEST(DocumentSaving, GoesToStreamsDiskAndContainingDirs)
{
    TempDir tmp;
    TinyDocument doc("document bytes");
    std::ostringstream sink;
    // The folder in the name need not exist, since the bytes go to the stream and not to the disk.
    saveToStream(doc, sink, "/some/where/doc.bin");
    EXPECT_EQ(sink.str(), "document bytes");
    saveToDisk(doc, tmp.file("deep/doc.bin"));
    EXPECT_EQ(testsupport::readFileBytes(tmp.file("deep/doc.bin")), "document bytes");

    // A file name gives the folder that holds it, and a name ending in a separator gives that
    // folder itself, so both calls arrive at "deep".
    auto byFile = containingDir(tmp.file("deep/doc.bin"));
    auto byFolder = containingDir(tmp.file("deep/"));
    EXPECT_EQ(byFile->folder(), fs::path(tmp.file("deep")));
    EXPECT_EQ(byFolder->folder(), fs::path(tmp.file("deep")));
    EXPECT_EQ(readFileString(*byFile, "doc.bin"), "document bytes");
    // A relative name is refused rather than completed against the current folder.
    EXPECT_THROW(containingDir("doc.bin"), VerifyError);
    EXPECT_THROW(containingDir("sub/doc.bin"), VerifyError);

    // A directory and a name together act as one file. The same directory object serves here for
    // reading and, below, for writing.
    InputFile in(byFile, "doc.bin");
    EXPECT_TRUE(in.exists());
    EXPECT_EQ(in.size(), 14);
    OutputFile out(byFile, "copy.bin");
    out.write(constByteSpan(std::string("xyz")));
    EXPECT_EQ(testsupport::readFileBytes(tmp.file("deep/copy.bin")), "xyz");
}

} // namespace
