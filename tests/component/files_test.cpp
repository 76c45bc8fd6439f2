// The file routines on this platform: literal paths, dot files, read-only files, directories.
#include "component/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavrine/error.hpp"
#include "tavrine/services.hpp"

namespace fs = std::filesystem;
using namespace tavrine;

namespace {

// Runs the file routines against a real directory that is made afresh for each test and removed
// after it. SetUp stocks it with the same four files and one folder, and tests reach them through
// path(), then check the outcome on disk. Notices raised meanwhile are gathered in notices_, so a
// test can tell a silent failure from a reported one.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running at the same time out of each
        // other's directories.
        dir_ = fs::temp_directory_path() /
               ("tavrine-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        // Tests check these lengths: 3, 6 and 2 bytes.
        write("plain.jpg", "abc");
        write(".hidden.jpg", "hidden");
        write("readonly.jpg", "ro");
        ::chmod(path("readonly.jpg").c_str(), 0444);
        write("empty.jpg", "");
        // The handler holds this fixture's address, so TearDown has to replace it before the
        // fixture is destroyed.
        set_notice_handler([this](const std::string& t) { notices_.push_back(t); });
    }
    void TearDown() override {
        set_notice_handler({});
        fs::remove_all(dir_);
    }
    void write(const std::string& name, const std::string& content) {
        // The temporary stream closes at the end of the statement, so the content is written out
        // before the caller goes on.
        std::ofstream(dir_ / name, std::ios::binary) << content;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    fs::path dir_;
    std::vector<std::string> notices_;
};

TEST_F(FilesTest, FileExistsFindsFilesOnlyAndTakesNamesLiterally) {
    const struct {
        std::string name;
        bool exists;
    } cases[] = {
        {"plain.jpg", true},     {".hidden.jpg", true}, {"readonly.jpg", true},
        {"empty.jpg", true},     {"sub", false},        {"missing.jpg", false},
        {"*.jpg", false},        {"plain.jp?", false},  {"sub/../plain.jpg", true},
    };
    // Tested apart from the table, since path("") would name the directory itself.
    EXPECT_FALSE(FileExists(""));
    for (const auto& c : cases) EXPECT_EQ(FileExists(path(c.name)), c.exists) << c.name;
}

TEST_F(FilesTest, KillFileDeletesOnlyTheNamedFile) {
    // On POSIX, deleting depends on the directory's permissions, not on the file's own 0444 mode.
    KillFile(path("readonly.jpg"));
    EXPECT_FALSE(fs::exists(dir_ / "readonly.jpg"));

    // Wildcards are ordinary characters: other files stay.
    KillFile(path("*.jpg"));
    KillFile(path("plain.jp?"));
    EXPECT_TRUE(fs::exists(dir_ / "plain.jpg"));
    EXPECT_TRUE(fs::exists(dir_ / ".hidden.jpg"));
    // Now a file really bears the pattern as its name: it must go, while plain.jpg, which the
    // pattern would match, stays.
    write("*.jpg", "literal");
    KillFile(path("*.jpg"));
    EXPECT_FALSE(fs::exists(dir_ / "*.jpg"));
    EXPECT_TRUE(fs::exists(dir_ / "plain.jpg"));

    KillFile(path("missing.jpg"));  // nothing to do
    KillFile(path("sub"));          // a directory is never a file
    EXPECT_TRUE(fs::is_directory(dir_ / "sub"));
    EXPECT_TRUE(notices_.empty());
}

TEST_F(FilesTest, KillFileRaisesWhenTheDeletionFails) {
    // Files of the kernel's own file system cannot be deleted, not even by root.
    try {
        KillFile("/proc/version");
        ADD_FAILURE() << "deleted /proc/version";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, 70) << e.description;
        EXPECT_NE(e.description.find("/proc/version"), std::string::npos) << e.description;
    }
}

TEST_F(FilesTest, ReadFileBytesReadsFilesAndNoticesOnlyReadFailures) {
    EXPECT_EQ(ReadFileBytes(path("plain.jpg")), (FileBytes{'a', 'b', 'c'}));
    EXPECT_EQ(ReadFileBytes(path(".hidden.jpg")).size(), 6u);
    EXPECT_EQ(ReadFileBytes(path("readonly.jpg")).size(), 2u);
    for (const char* quiet : {"missing.jpg", "sub", "*.jpg"}) {
        EXPECT_TRUE(ReadFileBytes(path(quiet)).empty()) << quiet;
    }
    EXPECT_TRUE(notices_.empty());

    // The result is empty as for a missing file; only the notice tells the two apart.
    EXPECT_TRUE(ReadFileBytes(path("empty.jpg")).empty());
    // Fatal on failure, because the next line indexes the first notice.
    ASSERT_EQ(notices_.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(notices_[0].rfind("9 - Subscript out of range", 0), 0u) << notices_[0];
}

TEST_F(FilesTest, PictureFromBytesNoticesOnlyAnEmptyArray) {
    EXPECT_EQ(PictureFromBytes({}), nullptr);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0], "You must pass a non-empty byte array to this function!");
    EXPECT_EQ(PictureFromBytes(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'}), nullptr);
    // Still the one notice from the empty array: undecodable bytes give null silently.
    EXPECT_EQ(notices_.size(), 1u);
}

TEST_F(FilesTest, TempBesideReplacesTheTargetOnlyOnCommit) {
    const std::string target = path("readonly.jpg");
    {
        TempBeside t(target);
        std::ofstream(t.path()) << "new";
        EXPECT_EQ(fs::path(t.path()).parent_path(), dir_);
    }  // not committed: the temporary goes, the target stays
    EXPECT_EQ(ReadFileBytes(target).size(), 2u);
    // Four files, the hidden one included, plus sub make 5; a leftover temporary would make 6.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 5);

    TempBeside t(target);
    std::ofstream(t.path()) << "new";
    t.commit();  // over a read-only file
    EXPECT_EQ(ReadFileBytes(target), (FileBytes{'n', 'e', 'w'}));
}

TEST_F(FilesTest, TempBesideLeavesAStrayFileThatTookItsName) {
    std::string stray;
    {
        TempBeside t(path("x.jpg"));
        stray = t.path();
        std::ofstream(stray) << "not ours";
        // From here t holds another name, so its destructor must not remove the file at the old
        // one.
        t.renew();  // as after a writer refused the name
        EXPECT_NE(t.path(), stray);
    }
    EXPECT_TRUE(fs::exists(stray));
}

TEST_F(FilesTest, TempBesideRefusesTargetsThatCannotBeFiles) {
    const struct {
        std::string target;
        int number;
    } cases[] = {{"", 75}, {path("sub"), 75}};
    for (const auto& c : cases) {
        try {
            TempBeside t(c.target);
            ADD_FAILURE() << c.target;
        } catch (const Error& e) {
            EXPECT_EQ(e.number, c.number) << c.target << ": " << e.description;
        }
    }
    // A missing folder passes the constructor and shows up only as error 76 from write_failure.
    TempBeside t(path("nofolder/x.jpg"));
    const Error e = t.write_failure(0);
    EXPECT_EQ(e.number, 76) << e.description;
}

}  // namespace
