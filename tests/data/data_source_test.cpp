/*
 * Runs read_dataset on standard input and on real files, plain and compressed, and checks the
 * lines delivered, their group numbers and the announcements written to the output stream. Most
 * tests go through read_files, which gathers output, error text and recorded lines into one
 * outcome, even after a failure. The fixture gives each test its own temporary directory and
 * compresses with the installed gzip, bzip2 and xz, so these must be on PATH. Announcements count
 * files from 1 while groups count from 0, so the file shown as "- 2" carries group 1.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/invalid_data.h"
#include "data/data_source.h"
#include "data/exec_stream.h"
#include "trainer/option.h"

namespace fs = std::filesystem;
using tavorine::exec_stream_t;
using tavorine::line_reader;
using tavorine::read_dataset;
using tavorine::trainer::option;

namespace {

// Stands in for a data set: every line the reader saw, with its group.
struct recorded {
    std::vector<std::pair<int, std::string>> lines;
};
using lines_t = std::vector<std::pair<int, std::string>>;

// Copies each view into a string of its own, so the record does not depend on how long the reader
// keeps the text behind the view.
void record_stream(const option&, line_reader& reader, recorded& data, int group)
{
    std::string_view line;
    while (reader.next(line))
        data.lines.emplace_back(group, std::string(line));
}

struct outcome {
    std::string out;    // what went to the output stream
    std::string error;  // the exception's text, empty when none
    lines_t lines;
};

// The default Reader is the pointer type of record_stream, but a lambda with the same parameters
// fits too. Only invalid_data is caught; an exec_stream_t::error_t passes through to the caller.
template <class Reader = decltype(&record_stream)>
outcome read_files(const std::vector<std::string>& files, Reader reader = &record_stream)
{
    std::istringstream is;
    std::ostringstream os, es;
    option opt(is, os, es);
    opt.files = files;
    // Declared outside the try block so that lines delivered before an exception are still there
    // afterwards.
    recorded data;
    outcome r;
    try {
        read_dataset(data, opt, reader);
    } catch (const invalid_data& e) {
        r.error = e.what();
    }
    // Reached after a caught exception as well, which lets the failure tests check both the
    // announcement and the partial lines.
    r.out = os.str();
    r.lines = std::move(data.lines);
    return r;
}

// With WNOHANG, waitpid returns 0 for a child still running and a pid for a zombie; -1 with ECHILD
// comes only when there is no child at all. A zombie found here is reaped by the call itself, so a
// second call may answer differently.
bool no_children()
{
    int status;
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

lines_t in_group(int group, const std::vector<std::string>& texts)
{
    lines_t out;
    for (const auto& t : texts)
        out.emplace_back(group, t);
    return out;
}

class DataSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tavorine-source-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    std::string write(const std::string& name, const std::string& content) const
    {
        // The temporary stream is closed at the end of the statement, so the content is in the
        // file before the path is handed out.
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    // Compresses `content` with the real program into `name`.
    std::string compress(const std::string& program, const std::string& name, const std::string& content) const
    {
        // The extra suffix keeps the input apart from the result: data.gz is made from
        // data.gz.source. With -c the program writes to its output, so the name of the compressed
        // file is chosen here.
        std::string source = write(name + ".source", content);
        exec_stream_t child;
        child.start(program, {"-c", source});
        std::ofstream out(path(name), std::ios::binary);
        char buf[65536];
        // Reads to the end before close(); closing the pipe early could end the program by SIGPIPE
        // and spoil the exit code checked below.
        for (ssize_t n; (n = ::read(child.out_fd(), buf, sizeof buf)) > 0;)
            out.write(buf, n);
        // Must come before exit_code(), which throws while the child is still running.
        child.close();
        EXPECT_EQ(child.exit_code(), 0) << program;
        fs::remove(source);
        return path(name);
    }

    // Cuts the file in place, rounding down. The start of the file stays intact, so a decompressor
    // recognises the format and fails only when the data runs out.
    std::string truncate_half(const std::string& file) const
    {
        fs::resize_file(file, fs::file_size(file) / 2);
        return file;
    }

    fs::path dir_;
};

// Numbers from 1 and ends each line with a line feed: n = 2 gives "+1 line1\n+1 line2\n".
std::string numbered_lines(int n)
{
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "+1 line" + std::to_string(i) + "\n";
    return s;
}

}  // namespace

TEST_F(DataSource, StandardInputIsGroupZero)
{
    // Five lines: one with a carriage return, one blank, one that starts with '#', and a last one
    // without a line feed. The blank and '#' lines must reach the reader too, since skipping them
    // is not the line reader's work.
    std::istringstream is("+1 a\r\n-1 b\n\n# c\n+1 d");
    std::ostringstream os, es;
    option opt(is, os, es);
    recorded data;
    read_dataset(data, opt, &record_stream);
    EXPECT_EQ(os.str(), "STDIN\n");
    EXPECT_EQ(data.lines, in_group(0, {"+1 a", "-1 b", "", "# c", "+1 d"}));
}

// With std::cin as the input, descriptor 0 is read directly.
TEST_F(DataSource, StandardInputThroughDescriptorZero)
{
    std::string file = write("stdin.txt", "x\r\ny\n");
    // Descriptor 0 belongs to the whole process, so the original is kept and put back once the
    // read is done, before the expectations run.
    int saved = ::dup(0);
    int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 0);
    ::close(fd);
    std::ostringstream os, es;
    option opt(std::cin, os, es);
    recorded data;
    read_dataset(data, opt, &record_stream);
    ::dup2(saved, 0);
    ::close(saved);
    EXPECT_EQ(os.str(), "STDIN\n");
    EXPECT_EQ(data.lines, in_group(0, {"x", "y"}));
}

TEST_F(DataSource, ThreePlainFilesGetGroupsInOrder)
{
    // The names are not in alphabetical order ("ab" comes last), so sorting the files would change
    // the groups and fail the test.
    std::string a = write("a.txt", "a1\na2\n"), b = write("b", "b1\n"), c = write("ab", "c1");
    outcome r = read_files({a, b, c});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "- 1: " + a + "\n- 2: " + b + "\n- 3: " + c + "\n");
    EXPECT_EQ(r.lines, (lines_t{{0, "a1"}, {0, "a2"}, {1, "b1"}, {2, "c1"}}));
}

TEST_F(DataSource, PlainFileDropsOnlyTheCarriageReturnBeforeALineFeed)
{
    std::string crlf = write("crlf.txt", "+1 a\r\n-1 b\r\n\r\n+1 c\r\n");
    std::string lf = write("lf.txt", "+1 a\n-1 b\n\n+1 c\n");
    EXPECT_EQ(read_files({crlf}).lines, read_files({lf}).lines);

    // Only the carriage return right before a line feed goes: the one inside "a\rb" and the one
    // that starts "\rc" both stay.
    std::string mixed = write("mixed.txt", "a\rb\r\n\rc\n");
    EXPECT_EQ(read_files({mixed}).lines, in_group(0, {"a\rb", "\rc"}));
}

// Every decompressor is picked by the end of the name and reads like the
// plain file, except that every carriage return is gone.
TEST_F(DataSource, CompressedFilesReadLikeThePlainFile)
{
    // Without its carriage returns this is "+1 a", "-1 bc", an empty line, "+1 d" and "+1 e". Read
    // as a plain file, the second line would stay "-1 b\rc" and the fourth "\r+1 d".
    const std::string content = "+1 a\r\n-1 b\rc\n\n\r+1 d\r\n+1 e";
    struct {
        const char* program;
        const char* name;
        const char* tag;
    } cases[] = {
        {"gzip", "data.gz", " (gzip)"},
        {"bzip2", "data.bz2", " (bzip2)"},
        {"xz", "data.xz", " (xz)"},
        {"gzip", "data.tar.gz", " (gzip)"},
    };
    for (auto& c : cases) {
        std::string file = compress(c.program, c.name, content);
        outcome r = read_files({file});
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.out, "- 1" + std::string(c.tag) + ": " + file + "\n") << c.name;
        EXPECT_EQ(r.lines, in_group(0, {"+1 a", "-1 bc", "", "+1 d", "+1 e"})) << c.name;
    }
}

TEST_F(DataSource, SuffixTestIsCaseSensitive)
{
    // Both files hold plain text, so picking a decompressor for either name would make the read
    // fail instead of giving these lines.
    std::string upper = write("data.GZ", "+1 a\n");
    std::string bare = write("gz", "+1 b\n");
    outcome r = read_files({upper, bare});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "- 1: " + upper + "\n- 2: " + bare + "\n");
    EXPECT_EQ(r.lines, (lines_t{{0, "+1 a"}, {1, "+1 b"}}));
}

TEST_F(DataSource, PlainAndCompressedMixed)
{
    std::string train = write("train.txt", "t\n");
    std::string dev = compress("gzip", "dev.txt.gz", "d\n");
    outcome r = read_files({train, dev});
    EXPECT_EQ(r.out, "- 1: " + train + "\n- 2 (gzip): " + dev + "\n");
    EXPECT_EQ(r.lines, (lines_t{{0, "t"}, {1, "d"}}));
}

// Neither a missing file nor a directory may pass for an empty input, and no
// later file is opened.
TEST_F(DataSource, UnreadablePlainFileFails)
{
    std::string good = write("good.txt", "g\n");
    fs::create_directory(path("folder"));
    // Opening a directory for reading can succeed and only the read then fails, so the second case
    // covers an error that comes after a successful open.
    const std::pair<std::string, std::string> cases[] = {
        {path("missing.txt"), "No such file or directory"},
        {path("folder"), "Is a directory"},
    };
    for (const auto& [bad, reason] : cases) {
        // The good file stands on both sides of the bad one: its line must appear once, from group
        // 0, and never from group 2.
        outcome r = read_files({good, bad, good});
        EXPECT_EQ(r.error, "An error occurred when reading a file: " + bad + ": " + reason) << bad;
        EXPECT_EQ(r.out, "- 1: " + good + "\n- 2: " + bad + ": failed\n") << bad;
        EXPECT_EQ(r.lines, in_group(0, {"g"})) << bad;
    }
}

TEST_F(DataSource, FailingDecompressorFails)
{
    const std::string content = numbered_lines(200000);
    // Three kinds of failure for each program: data that was never compressed, a file cut in half,
    // and a missing file. The codes are the programs' own; bzip2 tells damaged data (2) from a
    // missing file (1).
    struct {
        const char* program;
        std::string file;
        int code;
    } cases[] = {
        {"gzip", write("corrupt.gz", "this is not compressed\n"), 1},
        {"bzip2", write("corrupt.bz2", "this is not compressed\n"), 2},
        {"xz", write("corrupt.xz", "this is not compressed\n"), 1},
        {"gzip", truncate_half(compress("gzip", "cut.gz", content)), 1},
        {"bzip2", truncate_half(compress("bzip2", "cut.bz2", content)), 2},
        {"xz", truncate_half(compress("xz", "cut.xz", content)), 1},
        {"gzip", path("missing.gz"), 1},
        {"bzip2", path("missing.bz2"), 1},
        {"xz", path("missing.xz"), 1},
    };
    // Second in each list; the exact match on the output below shows that it is never announced.
    std::string later = write("later.txt", "never read\n");
    for (auto& c : cases) {
        outcome r = read_files({c.file, later});
        // The decompressor's own first line of standard error follows.
        EXPECT_EQ(r.error.rfind("An error occurred when decompressing a file: " + std::string(c.program) + ": ", 0),
                  0u)
            << r.error;
        // No line end after the failure note.
        EXPECT_EQ(r.out, "- 1 (" + std::string(c.program) + "): " + c.file + ": failed (exit_code = " +
                             std::to_string(c.code) + ")")
            << c.file;
        // A cut file may still deliver lines up to the damage, but not all 200000.
        EXPECT_LT(r.lines.size(), 200000u) << c.file;
    }
    EXPECT_TRUE(no_children());
}

// Lines that came out before the decompressor failed do not rescue the read.
TEST_F(DataSource, PartialOutputStillFails)
{
    std::string file = truncate_half(compress("gzip", "partial.gz", numbered_lines(200000)));
    outcome r = read_files({file});
    // The text from "gzip:" on is the program's own message, so this check depends on the wording
    // of the installed gzip.
    EXPECT_EQ(r.error, "An error occurred when decompressing a file: gzip: " + file + ": unexpected end of file");
    EXPECT_GT(r.lines.size(), 0u);
    EXPECT_EQ(r.lines.front(), (std::pair<int, std::string>{0, "+1 line1"}));
}

// A name beginning with '-' reaches the decompressor as a file, not an option;
// the announcement keeps the name as given.
TEST_F(DataSource, DashNamesAreNotOptions)
{
    compress("gzip", "-x.gz", "+1 g\n");
    compress("bzip2", "-y.bz2", "+1 b\n");
    compress("xz", "-z.xz", "+1 x\n");
    write("-p.txt", "+1 p\n");
    // The names must be given bare for '-' to be their first character, which needs the test
    // directory as working directory. That setting is process-wide, so it is restored before the
    // checks.
    fs::path saved = fs::current_path();
    fs::current_path(dir_);
    outcome r = read_files({"-x.gz", "-y.bz2", "-z.xz", "-p.txt"});
    fs::current_path(saved);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.out, "- 1 (gzip): -x.gz\n- 2 (bzip2): -y.bz2\n- 3 (xz): -z.xz\n- 4: -p.txt\n");
    EXPECT_EQ(r.lines, (lines_t{{0, "+1 g"}, {1, "+1 b"}, {2, "+1 x"}, {3, "+1 p"}}));
}

TEST_F(DataSource, DecompressorNotOnPathThrowsOnce)
{
    // Has to be made before PATH changes, because compress needs gzip as well.
    std::string file = compress("gzip", "data.gz", "+1 a\n");
    fs::create_directory(path("empty-bin"));
    const char* old = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards `old` only tells
    // whether PATH was set, so that an unset PATH becomes unset again and not empty.
    std::string saved = old ? old : "";
    ::setenv("PATH", path("empty-bin").c_str(), 1);

    // Spelled out instead of calling read_files, which would let this exception through and lose
    // the output and lines.
    std::istringstream is;
    std::ostringstream os, es;
    option opt(is, os, es);
    opt.files = {file, file};
    recorded data;
    std::string message;
    try {
        read_dataset(data, opt, &record_stream);
    } catch (const exec_stream_t::error_t& e) {
        message = e.what();
    }
    if (old)
        ::setenv("PATH", saved.c_str(), 1);
    else
        ::unsetenv("PATH");

    EXPECT_NE(message.find("gzip"), std::string::npos) << message;
    // Just the first announcement: no failure note, no line end, and no attempt at the second
    // file.
    EXPECT_EQ(os.str(), "- 1 (gzip): " + file);
    EXPECT_TRUE(data.lines.empty());
    EXPECT_TRUE(no_children());
}

// A malformed line thrown by the reader passes unchanged, and the child that
// was still writing is reaped, not left behind or waited on forever.
TEST_F(DataSource, ReaderExceptionReapsTheDecompressor)
{
    // About 2.7 MB of text, far more than a pipe usually holds, so gzip is still writing when the
    // third line throws. The small file is 45 bytes, so xz can write all of it without waiting for
    // the reader.
    std::string big = compress("gzip", "big.gz", numbered_lines(200000));
    std::string small = compress("xz", "small.xz", numbered_lines(5));
    for (const std::string& file : {big, small}) {
        int seen = 0;
        auto throwing = [&](const option&, line_reader& reader, recorded&, int) {
            std::string_view line;
            while (reader.next(line))
                if (++seen == 3)
                    throw invalid_data("a class label must be either '+1', '1', or '-1'", line, seen);
        };
        outcome r = read_files({file}, throwing);
        EXPECT_EQ(r.error, "a class label must be either '+1', '1', or '-1': lines 3: +1 line3") << file;
        // An exception from the reader leaves the announcement open, without the "failed" note
        // that a decompressor's own failure gets.
        EXPECT_EQ(r.out, "- 1 (" + std::string(file == big ? "gzip" : "xz") + "): " + file) << file;
        EXPECT_TRUE(no_children()) << file;
    }
}
