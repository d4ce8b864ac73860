#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/model_writer.h"

namespace fs = std::filesystem;
using tavorine::model_file;

namespace {

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "tavorine-writer-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        path = ::mkdtemp(buf.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

void write_model(const std::string& name, const std::string& text)
{
    model_file f(name);
    f.write(text);
    f.commit();
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t entries(const fs::path& dir)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Makes a folder unwritable: by its mode, and for root, who ignores modes,
// by the immutable flag. False where neither can be had.
bool make_read_only(const fs::path& dir, bool on)
{
    ::chmod(dir.c_str(), on ? 0555 : 0755);
    if (::geteuid() == 0) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd >= 0) {
            int flags = 0;
            if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
    }
    if (!on)
        return true;
    const fs::path probe = dir / "probe";
    int fd = ::creat(probe.c_str(), 0644);
    if (fd < 0)
        return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
}

}  // namespace

TEST(ModelFile, ReadOnlyFolderFailsAndKeepsTheModel)
{
    TempDir d;
    const fs::path ro = d.path / "ro";
    fs::create_directory(ro);
    std::ofstream(ro / "model.txt") << "old\n";
    const bool read_only = make_read_only(ro, true);
    if (!read_only) {
        make_read_only(ro, false);
        GTEST_SKIP() << "no read-only folder can be made here";
    }
    EXPECT_THROW(write_model((ro / "model.txt").string(), "new\n"), tavorine::model_write_error);
    EXPECT_THROW(write_model((ro / "other.txt").string(), "new\n"), tavorine::model_write_error);
    make_read_only(ro, false);
    EXPECT_EQ(read_file(ro / "model.txt"), "old\n");
    EXPECT_EQ(entries(ro), 1u);
}

TEST(ModelFile, SymbolicLinksKeepPointingAtTheModel)
{
    TempDir d;
    std::ofstream(d.path / "old.txt") << "old\n";
    fs::create_symlink("old.txt", d.path / "live");
    write_model((d.path / "live").string(), "new\n");
    EXPECT_TRUE(fs::is_symlink(d.path / "live"));
    EXPECT_EQ(read_file(d.path / "old.txt"), "new\n");

    // A link whose file does not exist yet: the file is created, the link stays.
    fs::create_symlink("sub/../later.txt", d.path / "dangling");
    fs::create_directory(d.path / "sub");
    write_model((d.path / "dangling").string(), "made\n");
    EXPECT_TRUE(fs::is_symlink(d.path / "dangling"));
    EXPECT_EQ(read_file(d.path / "later.txt"), "made\n");

    // A link into a missing folder fails and leaves the link alone.
    fs::create_symlink("missing/m.txt", d.path / "nowhere");
    EXPECT_THROW(write_model((d.path / "nowhere").string(), "x\n"), tavorine::model_write_error);
    EXPECT_TRUE(fs::is_symlink(d.path / "nowhere"));
}

TEST(ModelFile, ReplacedModelKeepsItsPermissions)
{
    TempDir d;
    const fs::path model = d.path / "private.model";
    std::ofstream(model) << "old\n";
    ::chmod(model.c_str(), 0600);
    write_model(model.string(), "new\n");
    struct stat st;
    ASSERT_EQ(::stat(model.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(model), "new\n");
}

TEST(ModelFile, NamesOfTheLongestLengthAreWritten)
{
    TempDir d;
    for (std::size_t len : {240u, 250u, 255u}) {
        const fs::path model = d.path / std::string(len, 'm');
        write_model(model.string(), "ok\n");
        EXPECT_EQ(read_file(model), "ok\n") << len;
        fs::remove(model);
    }
    EXPECT_EQ(entries(d.path), 0u);
}
