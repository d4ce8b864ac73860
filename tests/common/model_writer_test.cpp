#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A signal that ends the process while the temporary file exists removes it
// first, and the process still ends by that signal; a signal the process
// ignores changes nothing. Each case runs in a child process.
TEST(ModelFile, SignalsDuringTheWriteRemoveTheTemporaryFile)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir d;
        const fs::path model = d.path / "model.txt";
        std::ofstream(model) << "old\n";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            model_file f(model.string());
            f.write(std::string(1 << 20, 'x'));
            ::raise(sig);
            ::_exit(3);  // not reached: the signal ends the child
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": status " << status;
        EXPECT_EQ(read_file(model), "old\n");
        EXPECT_EQ(entries(d.path), 1u) << sig;
    }
    TempDir d;
    const fs::path model = d.path / "model.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGHUP, SIG_IGN);
        model_file f(model.string());
        f.write("new\n");
        ::raise(SIGHUP);
        f.commit();
        // After the write the signals are the process's own again.
        ::_exit(std::signal(SIGINT, SIG_DFL) == SIG_DFL && std::signal(SIGHUP, SIG_DFL) == SIG_IGN ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(model), "new\n");
    EXPECT_EQ(entries(d.path), 1u);
}

// A file the user may not write is refused with the system's reason, as an
// in-place write would be, and stays as it was. Root may write any file.
TEST(ModelFile, ReadOnlyModelIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file (the end-to-end case drops its capabilities)";
    TempDir d;
    const fs::path model = d.path / "model.txt";
    std::ofstream(model) << "old\n";
    ::chmod(model.c_str(), 0444);
    try {
        write_model(model.string(), "new\n");
        ADD_FAILURE() << "replaced";
    } catch (const tavorine::model_write_error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to write the model file: " + model.string() + ": Permission denied");
    }
    EXPECT_EQ(read_file(model), "old\n");
    EXPECT_EQ(entries(d.path), 1u);
}

// Weights are written as printf's %g writes them, pieces of every size in
// their order, past the writer's own buffer.
TEST(ModelFile, NumbersAsPrintfAndPiecesInOrder)
{
    TempDir dir;
    const std::string name = (dir.path / "m").string();
    std::vector<double> values = {0.0, -0.0, 1.0, -0.25, 1234565.0, 1234575.0, 0.0001, 0.00001, 999999.5, 9.999995e-5,
                                  1e300, 4.9e-324, 2.2250738585072014e-308, 1.0 / 3.0, 100.0, 1e-100, HUGE_VAL,
                                  -HUGE_VAL, std::nan(""), -std::nan("")};
    unsigned state = 1;
    for (int i = 0; i < 300000; ++i) {
        state = state * 1103515245u + 12345u;
        const double scale = std::pow(10.0, static_cast<int>(state >> 16) % 40 - 20);
        state = state * 1103515245u + 12345u;
        values.push_back(static_cast<double>(state) / 4294967296.0 * scale * ((state & 1) ? -1 : 1));
    }
    std::string expected;
    const std::string big(3 << 20, 'k');
    {
        model_file f(name);
        for (std::size_t i = 0; i < values.size(); ++i) {
            char buf[64];
            expected.append(buf, static_cast<std::size_t>(std::snprintf(buf, sizeof buf, "%g", values[i])));
            f.write(values[i]);
            f.write('\t');
            expected += '\t';
            if (i % 100000 == 7) {
                f.write(big);
                expected += big;
            }
        }
        f.commit();
    }
    EXPECT_TRUE(read_file(name) == expected);
}
