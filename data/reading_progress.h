#pragma once
// What the data sources tell while they are read, for a progress display:
// each source's start with its size, the bytes consumed now and then, its
// end. For a decompressed file the bytes are those of the compressed file
// that the decompressor has read, found through /proc where there is one.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/line_reader.h"

namespace tavorine {

struct reading_progress {
    // position (from 1), number of sources, name ("STDIN" for standard
    // input), decompressor tag (empty for plain data), size in bytes or -1
    std::function<void(std::size_t, std::size_t, const std::string&, const std::string&, long long)> start;
    std::function<void(long long)> advance;  // bytes of the source consumed so far
    std::function<void()> finish;
};

namespace detail {

// Where process `pid` reads the file (dev, ino): the offset of its
// descriptor, or -1 when it has none open on it (or /proc is missing).
class child_position {
public:
    child_position(pid_t pid, dev_t dev, ino_t ino) : pid_(pid), dev_(dev), ino_(ino) {}

    long long operator()()
    {
        if (fd_ < 0)
            find();
        if (fd_ < 0)
            return -1;
        const std::string info = "/proc/" + std::to_string(pid_) + "/fdinfo/" + std::to_string(fd_);
        std::FILE* f = std::fopen(info.c_str(), "r");
        if (!f)
            return -1;
        long long pos = -1;
        if (std::fscanf(f, "pos: %lld", &pos) != 1)
            pos = -1;
        std::fclose(f);
        return pos;
    }

private:
    void find()
    {
        const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
        DIR* d = ::opendir(dir.c_str());
        if (!d)
            return;
        while (const dirent* e = ::readdir(d)) {
            struct stat st;
            if (e->d_name[0] != '.' && ::stat((dir + "/" + e->d_name).c_str(), &st) == 0 && st.st_dev == dev_ &&
                st.st_ino == ino_) {
                fd_ = std::atoi(e->d_name);
                break;
            }
        }
        ::closedir(d);
    }

    pid_t pid_;
    dev_t dev_;
    ino_t ino_;
    int fd_ = -1;
};

// Watches one line_reader: at most ten reports a second, each with the
// bytes that `consumed` gives (by default the bytes read).
class source_watch {
public:
    explicit source_watch(const reading_progress& progress, std::function<long long(std::uint64_t)> consumed = {})
        : progress_(progress), consumed_(std::move(consumed)), last_(std::chrono::steady_clock::now())
    {
    }

    void attach(line_reader& reader) { reader.watch(&source_watch::hook, this); }

private:
    static void hook(void* self, std::uint64_t bytes)
    {
        auto* me = static_cast<source_watch*>(self);
        const auto now = std::chrono::steady_clock::now();
        if (now - me->last_ < std::chrono::milliseconds(100))
            return;
        me->last_ = now;
        const long long done = me->consumed_ ? me->consumed_(bytes) : static_cast<long long>(bytes);
        if (done >= 0)
            me->progress_.advance(done);
    }

    const reading_progress& progress_;
    std::function<long long(std::uint64_t)> consumed_;
    std::chrono::steady_clock::time_point last_;
};

// The size of a regular file, or -1.
inline long long regular_file_size(const struct stat& st) { return S_ISREG(st.st_mode) ? st.st_size : -1; }

}  // namespace detail

}  // namespace tavorine
