/*
 * Writes, reads and replaces real files in temporary folders and checks what is left on disk after
 * each success or failure. Some failures come from the file system itself, such as a folder as the
 * target or links planted at temporary names. Others come from swapping the global function
 * pointers fs_atomic_rename and fs_replace_write_step, which later writes in the same process also
 * go through, so a test puts them back before it needs a real write. The process tests end a child
 * process and check its status and its output.
 */
#include "platform/fs.h"

#include "platform/process.h"
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// No separator is added, because gtest's TempDir() already ends in one. The path is the same on
// every run, so tests that need a clean start remove leftovers first.
std::string temp_path(const char* name) { return ::testing::TempDir() + name; }

TEST(PlatformFs, AtomicReplaceWritesTheWholeFile) {
    std::string path = temp_path("fs_atomic.bin");
    std::remove(path.c_str());
    // The second text is far shorter than the first. Overwriting in place would leave 99995 old
    // bytes behind the 5 new ones, so the size must fall from 100000 to 5.
    std::string first(100000, 'a'), second = "short";
    ASSERT_TRUE(fs_write_file_atomic(path, first.data(), first.size()));
    ASSERT_TRUE(fs_write_file_atomic(path, second.data(), second.size()));
    std::vector<uint8_t> back;
    ASSERT_TRUE(fs_read_file(path, back, 1 << 20));
    EXPECT_EQ(std::string(back.begin(), back.end()), second);
    EXPECT_EQ(fs_file_size(path), 5);
}

TEST(PlatformFs, FailedReplaceLeavesNothingBehind) {
    // The target is a folder: the temporary file is written, the rename fails, and the
    // temporary is removed again.
    std::string parent = temp_path("fs_fail_parent");
    std::string target = parent + "/target";
    std::filesystem::remove_all(parent);
    std::filesystem::create_directories(target);
    // This file shows afterwards that the refused replace did not touch what the folder holds.
    ASSERT_TRUE(fs_write_file_atomic(target + "/inside.txt", "keep", 4));
    std::string error;
    EXPECT_FALSE(fs_write_file_atomic(target, "new", 3, &error));
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    int entries = 0;
    // The target adds 1 and anything else adds 100, so 1 means the target alone, while a forgotten
    // temporary would give 101.
    for (const auto& e : std::filesystem::directory_iterator(parent)) entries += e.path() == target ? 1 : 100;
    EXPECT_EQ(entries, 1) << "only the target folder remains";
    std::vector<uint8_t> back;
    ASSERT_TRUE(fs_read_file(target + "/inside.txt", back, 100));
    EXPECT_EQ(std::string(back.begin(), back.end()), "keep");
    // A path inside a missing folder fails cleanly.
    EXPECT_FALSE(fs_write_file_atomic(parent + "/missing/x.txt", "x", 1));
}

TEST(PlatformFs, PublishUnderANamedTemporaryTellsTheFailingStep) {
    const std::string dir = temp_path("fs_publish");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/state", temp = dir + "/state.tmp";
    ASSERT_EQ(fs_publish_file(path, temp, "one", 3), FS_PUBLISHED);
    EXPECT_FALSE(std::filesystem::exists(temp));
    // The temporary's own folder is missing, so the publish stops at its first step and errno says
    // why. The target still holds "one", which the last check confirms.
    EXPECT_EQ(fs_publish_file(path, dir + "/missing/state.tmp", "two", 3), FS_PUBLISH_CREATE_FAILED);
    EXPECT_EQ(errno, ENOENT);
    int (*const saved_rename)(const char*, const char*) = fs_atomic_rename;
    // A lambda without captures converts to a plain function pointer. EXDEV is what a real rename
    // reports across file systems.
    fs_atomic_rename = [](const char*, const char*) { errno = EXDEV; return -1; };
    const FsPublishResult result = fs_publish_file(path, temp, "two", 3);
    // errno is copied at once, since later calls, including those of the expectations, may
    // overwrite it.
    const int cause = errno;
    fs_atomic_rename = saved_rename;
    EXPECT_EQ(result, FS_PUBLISH_RENAME_FAILED);
    EXPECT_EQ(cause, EXDEV);
    EXPECT_FALSE(std::filesystem::exists(temp));
    std::vector<uint8_t> back;
    ASSERT_TRUE(fs_read_file(path, back, 100));
    EXPECT_EQ(std::string(back.begin(), back.end()), "one");
}

TEST(PlatformFs, ReadStopsAtTheLimitAndReportsTruncation) {
    std::string path = temp_path("fs_limit.bin");
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    std::vector<uint8_t> out;
    bool truncated = false;
    // Reaching the limit still counts as success: 999 of the 1000 bytes arrive, and only the flag
    // tells that one is missing.
    ASSERT_TRUE(fs_read_file(path, out, 999, nullptr, &truncated));
    EXPECT_EQ(out.size(), 999u);
    EXPECT_TRUE(truncated);
    // A file exactly as long as the limit is complete, so a full buffer alone must not be taken
    // for truncation. The flag is still true from the call before, so this also shows that the
    // reader resets it.
    ASSERT_TRUE(fs_read_file(path, out, 1000, nullptr, &truncated));
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_FALSE(truncated);
    std::string error;
    EXPECT_FALSE(fs_read_file(temp_path("fs_none.bin"), out, 10, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    EXPECT_FALSE(fs_read_file(::testing::TempDir(), out, 10, &error));   // a folder
    // A folder gives -1, which cannot be confused with the 0 of an empty file.
    EXPECT_EQ(fs_file_size(::testing::TempDir()), -1);
}

// A named pipe would block the open until a writer comes; a device reads as something other
// than a file. Every reader refuses them before reading anything.
TEST(PlatformFs, ReadersRefuseAnythingButARegularFile) {
    std::string fifo = temp_path("fs_fifo");
    std::remove(fifo.c_str());
    ASSERT_TRUE(make_fifo(fifo));
    std::string folder = temp_path("fs_folder");
    std::filesystem::create_directories(folder);
    for (const std::string& path : {fifo, std::string("/dev/null"), folder}) {
        // The vector starts with one byte so that the emptiness check proves a refused read clears
        // old content.
        std::vector<uint8_t> out{1};
        std::string error;
        EXPECT_FALSE(fs_read_file(path, out, 10, &error)) << path;
        EXPECT_TRUE(out.empty()) << path;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << path << ": " << error;
        error.clear();
        std::FILE* f = fs_open_read(path, &error);
        EXPECT_EQ(f, nullptr) << path;
        if (f) std::fclose(f);
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << path << ": " << error;
    }
    std::remove(fifo.c_str());
    // A regular file opens as a stream positioned at its start.
    std::string path = temp_path("fs_stream.bin");
    std::ofstream(path, std::ios::binary) << "abc";
    std::FILE* f = fs_open_read(path);
    ASSERT_NE(f, nullptr);
    char buf[4] = {};
    // Four bytes are asked for and three arrive; the zero left in buf[3] ends the string for the
    // comparison that follows.
    EXPECT_EQ(std::fread(buf, 1, 4, f), 3u);
    EXPECT_STREQ(buf, "abc");
    std::fclose(f);
    std::string error;
    EXPECT_EQ(fs_open_read(temp_path("fs_none.bin"), &error), nullptr);
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// Fails the way write(2) does, with -1 and the cause in errno, so the streamed writer takes its
// normal error path.
long refuse_write(int, const void*, size_t) {
    errno = EIO;
    return -1;
}

TEST(PlatformFs, StreamedReplaceCommitsOnlyWholeFiles) {
    const std::string dir = temp_path("fs_stream");
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/target.bin";
    // Counts the entries of the folder. After all the failed tries the result must be 1, the
    // target itself.
    const auto entries = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.exists() ? 1 : 0;
        return n;
    };

    // One object serves every try: fs_replace_begin sets it up anew after a commit, an abort or a
    // failure.
    FsReplaceFile f;
    ASSERT_TRUE(fs_replace_begin(&f, path.c_str()));
    ASSERT_TRUE(fs_replace_write(&f, "old ", 4));
    ASSERT_TRUE(fs_replace_write(&f, "file", 4));
    // The counter adds up over the calls, here 4 + 4 bytes.
    EXPECT_EQ(f.written, 8u);
    ASSERT_TRUE(fs_replace_commit(&f));
    std::vector<uint8_t> back;
    ASSERT_TRUE(fs_read_file(path, back, 100));
    EXPECT_EQ(std::string(back.begin(), back.end()), "old file");

    // Given up, a failed write and a failed rename: the target keeps its bytes, no temporary stays.
    ASSERT_TRUE(fs_replace_begin(&f, path.c_str()));
    ASSERT_TRUE(fs_replace_write(&f, "x", 1));
    fs_replace_abort(&f);
    ASSERT_TRUE(fs_replace_begin(&f, path.c_str()));
    long (*const real_write)(int, const void*, size_t) = fs_replace_write_step;
    fs_replace_write_step = refuse_write;
    EXPECT_FALSE(fs_replace_write(&f, "new", 3));
    fs_replace_write_step = real_write;
    // The real write step is back, yet the call is refused because the object remembers the
    // earlier failure. Accepting more data after a lost piece could publish a file with bytes
    // missing.
    EXPECT_FALSE(fs_replace_write(&f, "new", 3));   // stays failed
    EXPECT_FALSE(fs_replace_commit(&f));
    // The cause is still EIO from the first failed write, so a caller may check errno only after
    // the commit.
    EXPECT_EQ(errno, EIO);
    int (*const saved_rename)(const char*, const char*) = fs_atomic_rename;
    fs_atomic_rename = [](const char*, const char*) { errno = EXDEV; return -1; };
    ASSERT_TRUE(fs_replace_begin(&f, path.c_str()));
    ASSERT_TRUE(fs_replace_write(&f, "new", 3));
    // No abort follows this failed commit. The entry count below therefore shows that the commit
    // removes its temporary itself when the rename fails.
    EXPECT_FALSE(fs_replace_commit(&f));
    fs_atomic_rename = saved_rename;
    ASSERT_TRUE(fs_read_file(path, back, 100));
    EXPECT_EQ(std::string(back.begin(), back.end()), "old file");
    EXPECT_EQ(entries(), 1);

    EXPECT_FALSE(fs_replace_begin(&f, (dir + "/missing/x.bin").c_str()));
    // A name of 2000 characters is refused outright; cutting it to fit would write to a different
    // file.
    EXPECT_FALSE(fs_replace_begin(&f, std::string(2000, 'a').c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(PlatformFs, ExecutableFolderHoldsTheTestProgram) {
    std::string dir = fs_executable_dir();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    // The folder comes without a trailing slash, so the caller adds one. This check depends on the
    // test binary being named test_platform.
    EXPECT_GT(fs_file_size(dir + "/test_platform"), 0);
}

TEST(PlatformProcess, ExitEndsWithTheStatusAndFlushesOutput) {
    // gtest runs the block in a child process and compares its exit status and its stderr, so the
    // exit does not end the test run. The text has no newline and must still come out.
    EXPECT_EXIT({
        std::fprintf(stderr, "last words");
        platform_exit(7);
    }, ::testing::ExitedWithCode(7), "last words");
}

}  // namespace

namespace {

int refuse_rename(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

void exit_note() { std::fputs("[ran]", stderr); }

}  // namespace

// Covers the whole-file writer, which reports a failed rename through its error text; the publish
// and streamed tests check errno instead.
TEST(PlatformFs, FailingFinalRenameKeepsTheOldFile) {
    ScopedTempDir dir;
    std::string path = dir / "keep.txt";
    ASSERT_TRUE(fs_write_file_atomic(path, "old", 3));
    fs_atomic_rename = refuse_rename;
    std::string error;
    const bool ok = fs_write_file_atomic(path, "new contents", 12, &error);
    // Put back before anything is checked, because a failing ASSERT leaves the test early and
    // later replaces in this process would then go on failing.
    fs_atomic_rename = ::rename;
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("cannot replace"), std::string::npos) << error;
    std::vector<uint8_t> back;
    ASSERT_TRUE(fs_read_file(path, back, 100));
    EXPECT_EQ(std::string(back.begin(), back.end()), "old");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path() == path ? 1 : 100;
    EXPECT_EQ(entries, 1) << "the temporary file is removed";
}

// Registering the same handler again still returns true but adds no second run. The pattern is
// anchored at both ends, so "[ran][ran]" would not match.
TEST(PlatformProcess, ExitHandlerRegisteredTwiceRunsOnce) {
    EXPECT_EXIT({
        EXPECT_TRUE(platform_at_exit(exit_note));
        EXPECT_TRUE(platform_at_exit(exit_note));
        platform_exit(3);
    }, ::testing::ExitedWithCode(3), "^\\[ran\\]$");
}

namespace {

std::string file_text(const std::string& path) {
    std::vector<uint8_t> bytes;
    // An unreadable file gives a text that no test writes, so it shows up as a mismatch and is not
    // taken for an empty file.
    if (!fs_read_file(path, bytes, 1 << 20)) return "<unreadable>";
    return std::string(bytes.begin(), bytes.end());
}

// The id of a process that has ended: a child that exited at once, already reaped.
long ended_pid() {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // program.
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The wait has to come first: an ended child that nobody has waited for keeps its process id
    // and could pass for a running writer.
    return long(child);
}

}  // namespace

// A link planted at the writer's temporary name sends nothing through it: the write picks
// another name, the file outside keeps its bytes, and the target gets the data. Every writer
// (whole-file, named temporary, streamed) behaves the same.
TEST(PlatformFs, PlantedLinksAtTheTemporaryNameAreNeverFollowed) {
    struct Writer {
        const char* name;
        bool (*write)(const std::string& path, const std::string& text);
    };
    // Each entry wraps one writer in the same signature. The lambdas capture nothing, so they fit
    // the plain function pointer in Writer.
    const Writer writers[] = {
        {"whole", [](const std::string& p, const std::string& s) { return fs_write_file_atomic(p, s.data(), s.size()); }},
        {"named", [](const std::string& p, const std::string& s) {
             return fs_publish_file(p, fs_temp_name(p), s.data(), s.size()) == FS_PUBLISHED;
         }},
        {"named by the caller", [](const std::string& p, const std::string& s) {
             return fs_publish_file(p, p + ".tmp", s.data(), s.size()) == FS_PUBLISHED;
         }},
        {"streamed", [](const std::string& p, const std::string& s) {
             FsReplaceFile f;
             return fs_replace_begin(&f, p.c_str()) && fs_replace_write(&f, s.data(), s.size()) &&
                    fs_replace_commit(&f);
         }},
    };
    for (const Writer& w : writers) {
        ScopedTempDir dir("fs-planted");
        const std::string outside = dir / "outside.txt", target = dir / "card.mcd";
        ASSERT_TRUE(fs_write_file_atomic(outside, "precious", 8));
        // The link must sit at the name the writer tries first. That is target + ".tmp" when the
        // caller names it, and fs_temp_name(target) otherwise, which the test expects to give the
        // same name on each call within one process.
        const std::string temp = std::string(w.name) == "named by the caller" ? target + ".tmp" : fs_temp_name(target);
        ASSERT_EQ(::symlink(outside.c_str(), temp.c_str()), 0);
        // The retry name is taken by a dangling link too.
        ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (temp + ".1").c_str()), 0);
        // With the first name and its ".1" variant both taken, a writer succeeds only by going on
        // to a further name.
        EXPECT_TRUE(w.write(target, "new contents")) << w.name;
        EXPECT_EQ(file_text(outside), "precious") << w.name;
        EXPECT_EQ(file_text(target), "new contents") << w.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << w.name << ": the dangling link was followed";
        struct stat st;
        // lstat looks at the name itself. With stat, a planted link that had been renamed onto the
        // target would pass for a regular file.
        ASSERT_EQ(::lstat(target.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << w.name;
    }
}

// While it is written the temporary is the writer's alone (0600); the published file gets the
// usual mode.
TEST(PlatformFs, TemporariesArePrivateUntilPublished) {
    ScopedTempDir dir("fs-mode");
    const std::string target = dir / "state.toml";
    FsReplaceFile f;
    ASSERT_TRUE(fs_replace_begin(&f, target.c_str()));
    struct stat st;
    // The temporary's path can be read from the object between begin and commit, while the file is
    // still being filled.
    ASSERT_EQ(::stat(f.temp, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(fs_replace_write(&f, "x", 1));
    ASSERT_TRUE(fs_replace_commit(&f));
    // The mask can be read only by setting it, so it is changed for a moment and put straight
    // back.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The published mode follows the user's mask: 022 leaves 0644, while 077 leaves 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

// Temporaries left by a killed writer are removed the next time the same file is written; a
// running writer's temporary, other files' temporaries and look-alike names stay.
TEST(PlatformFs, StaleTemporariesOfEndedWritersAreRemoved) {
    ScopedTempDir dir("fs-stale");
    const std::string target = dir / "save.pst";
    const long dead = ended_pid();
    // A temporary is named after its target, then ".tmp.", the writer's process id and, for a
    // retry, a dot and a number. The process id tells an ended writer from a running one.
    const std::string stale = target + ".tmp." + std::to_string(dead);
    const std::string stale_retry = stale + ".3";
    const std::string live = target + ".tmp.1";   // pid 1 always runs
    // Each name misses the pattern in one place: another target, an id that is not a number,
    // ".tmpl." instead of ".tmp.", and a retry part that is not a number.
    const std::string others[] = {dir / "other.pst.tmp." + std::to_string(dead), target + ".tmp.x1",
                                  target + ".tmpl." + std::to_string(dead), target + ".tmp." + std::to_string(dead) + ".a"};
    // The setup goes through the same writer, which clears temporaries only for the name it is
    // writing, so these entries last until target itself is written.
    ASSERT_TRUE(fs_write_file_atomic(stale, "old", 3));
    // This leftover is a dangling link, so the cleanup must act on the name; a check that followed
    // the link would find nothing to remove.
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), stale_retry.c_str()), 0);
    ASSERT_TRUE(fs_write_file_atomic(live, "busy", 4));
    for (const std::string& o : others) ASSERT_TRUE(fs_write_file_atomic(o, "keep", 4)) << o;
    ASSERT_TRUE(fs_write_file_atomic(target, "data", 4));
    // symlink_status does not follow links, so a dangling link left in place would still count as
    // existing here.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale_retry)));
    EXPECT_EQ(file_text(live), "busy");
    for (const std::string& o : others) EXPECT_EQ(file_text(o), "keep") << o;
    EXPECT_EQ(file_text(target), "data");
}

// Writers that open their output by name write inside a private folder: a link planted at the
// old temporary name is removed, not followed, and the folder is gone afterwards.
TEST(PlatformFs, PrivateTemporaryFoldersShieldWritersThatOpenByName) {
    ScopedTempDir dir("fs-private");
    const std::string outside = dir / "outside.txt", target = dir / "shot.png";
    ASSERT_TRUE(fs_write_file_atomic(outside, "precious", 8));
    ASSERT_EQ(::symlink(outside.c_str(), (target + ".tmp-dbg").c_str()), 0);
    // Leftover folders carry the suffix, the process id of their maker and a last part of six
    // characters.
    const std::string stale = target + ".tmp-dbg." + std::to_string(ended_pid()) + ".abcdef";
    ASSERT_TRUE(std::filesystem::create_directory(stale));
    // With a file inside, the leftover folder can be removed only together with its content.
    ASSERT_TRUE(fs_write_file_atomic(stale + "/out", "half", 4));
    // One call clears the link at the plain suffix name, removes the ended writer's folder and
    // makes a fresh one; the checks below take these in turn.
    const std::string folder = fs_make_private_temp_dir(target, ".tmp-dbg");
    ASSERT_FALSE(folder.empty());
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // With 0700 no other ordinary user can enter the folder, so nobody else can put a link at the
    // name "out" before it is opened.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".tmp-dbg")));
    EXPECT_FALSE(std::filesystem::exists(stale));
    std::FILE* f = std::fopen((folder + "/out").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("picture", f);
    // Closing writes out the buffered bytes, so it has to come before the rename for the published
    // picture to be whole.
    std::fclose(f);
    // rename works only within one file system, so the private folder has to be on the same one as
    // the target.
    ASSERT_EQ(::rename((folder + "/out").c_str(), target.c_str()), 0);
    fs_remove_private_temp_dir(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(file_text(outside), "precious");
    EXPECT_EQ(file_text(target), "picture");
}
