#pragma once
// How much memory the process may still take, and the check made before the
// large blocks (the data set, the weight vectors, the L-BFGS history) are
// allocated. On a system that overcommits, an allocation beyond what is there
// succeeds and the kernel later kills the process without a word; comparing
// first turns that into one error line that says how much was needed.
//
// The limit is the smallest of: the available physical memory and free swap
// (/proc/meminfo), what the memory cgroup still allows (version 2 or 1), and
// what the address-space limit (ulimit -v) leaves. Where none can be read,
// nothing is refused.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>

namespace tavorine {

// Thrown instead of a plain std::bad_alloc when the need is known in advance.
class insufficient_memory : public std::bad_alloc {
public:
    explicit insufficient_memory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

namespace detail {
inline constexpr double unlimited_memory = std::numeric_limits<double>::infinity();

// The start of a small file (the /proc and /sys files read here), empty when
// it cannot be read. Plain reads: the check runs while a data set is read.
inline std::string file_text(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    ssize_t n;
    while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The first number of a file, or -1 ("max" and absent files included).
inline double number_in_file(const std::string& path)
{
    const std::string text = file_text(path);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() ? -1 : v;
}

// A field of /proc/meminfo in bytes, or -1.
inline double meminfo_field(const std::string& meminfo, const char* name)
{
    const std::size_t at = meminfo.find(name);
    if (at == std::string::npos || (at > 0 && meminfo[at - 1] != '\n'))
        return -1;
    return std::strtod(meminfo.c_str() + at + std::strlen(name), nullptr) * 1024;
}

// The process's memory cgroup path, as /proc/self/cgroup names it.
inline std::string cgroup_path(bool v2)
{
    const std::string text = file_text("/proc/self/cgroup");
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t stop = text.find('\n', begin);
        if (stop == std::string::npos)
            stop = text.size();
        const std::string line = text.substr(begin, stop - begin);
        begin = stop + 1;
        const std::size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        if (v2 ? line.compare(0, a, "0") == 0 && controllers.empty()
               : ("," + controllers + ",").find(",memory,") != std::string::npos)
            return line.substr(b + 1);
    }
    return "";
}

// What a cgroup still allows: its limit less its usage, for the folder the
// process sees as its own and for the root of the mount (a namespace).
inline double cgroup_headroom()
{
    static const std::string v2 = cgroup_path(true), v1 = cgroup_path(false);
    double best = unlimited_memory;
    auto consider = [&](const std::string& dir, const char* limit, const char* usage) {
        const double l = number_in_file(dir + "/" + limit);
        // Version 1 writes "no limit" as a number near 2^63.
        if (l <= 0 || l >= 1e18)
            return;
        const double u = number_in_file(dir + "/" + usage);
        if (u >= 0)
            best = std::min(best, std::max(l - u, 0.0));
    };
    for (const std::string& p : {v2, std::string()})
        consider("/sys/fs/cgroup" + p, "memory.max", "memory.current");
    for (const std::string& p : {v1, std::string()})
        consider("/sys/fs/cgroup/memory" + p, "memory.limit_in_bytes", "memory.usage_in_bytes");
    return best;
}

// The size and the resident size of the process in bytes, 0 where unknown.
inline void process_size(double& size, double& resident)
{
    const std::string text = file_text("/proc/self/statm");
    char* end = nullptr;
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    size = std::strtod(text.c_str(), &end) * page;
    resident = std::strtod(end, nullptr) * page;
}

inline double address_space_headroom()
{
    struct rlimit r;
    if (::getrlimit(RLIMIT_AS, &r) != 0 || r.rlim_cur == RLIM_INFINITY)
        return unlimited_memory;
    double size, resident;
    process_size(size, resident);
    return std::max(static_cast<double>(r.rlim_cur) - size, 0.0);
}
}  // namespace detail

// The bytes the process may still allocate, infinity where nothing says.
inline double memory_headroom()
{
    double room = detail::unlimited_memory;
    const std::string meminfo = detail::file_text("/proc/meminfo");
    const double available = detail::meminfo_field(meminfo, "MemAvailable:");
    if (available >= 0)
        room = available + std::max(detail::meminfo_field(meminfo, "SwapFree:"), 0.0);
    return std::min({room, detail::cgroup_headroom(), detail::address_space_headroom()});
}

inline std::string megabytes(double bytes)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f MB", std::ceil(bytes / (1024 * 1024)));
    return buf;
}

namespace detail {
// The last reading of the headroom and what the checks granted since: a read
// checks every array that grows, in every chunk on every thread, and each
// reading opens /proc/meminfo and the cgroup files. A reading serves a need
// while it is under a tenth of a second old and the need, with those granted
// since, takes at most half of it; a need nearer the limit always gets a
// fresh one.
class headroom_cache {
public:
    explicit headroom_cache(double (*read)() = memory_headroom) : read_(read) {}

    // The room that `bytes` is checked against; granted when they fit.
    double room_for(double bytes)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (!known_ || now - at_ > std::chrono::milliseconds(100) || granted_ + bytes > room_ / 2) {
            room_ = read_();
            granted_ = 0;
            at_ = now;
            known_ = true;
        }
        if (bytes <= room_)
            granted_ += bytes;
        return room_;
    }

private:
    double (*read_)();
    std::mutex lock_;
    bool known_ = false;
    double room_ = 0, granted_ = 0;
    std::chrono::steady_clock::time_point at_;
};
}  // namespace detail

// Throws insufficient_memory when `bytes` more would not fit; `what` names
// the block ("the weight vectors (...)").
inline void require_memory(double bytes, const std::string& what)
{
    static detail::headroom_cache cache;
    const double room = cache.room_for(bytes);
    if (bytes > room)
        throw insufficient_memory("not enough memory for " + what + ": " + megabytes(bytes) + " needed, " +
                                  megabytes(room) + " available");
}

// The resident size of the process in bytes, 0 where unknown.
inline double resident_bytes()
{
    double size, resident;
    detail::process_size(size, resident);
    return resident;
}

// For a structure filled piece by piece, like the data set while it is read,
// whose end size nobody knows: every `stride` pieces it fails when what is
// left would not hold one more stride at the pace of the last one (and at
// least 16 MB), the point past which the kernel would soon kill the process.
// (A forecast of more would refuse data sets that end in time.)
class fill_watch {
public:
    static constexpr std::size_t stride = 16384;

    // `count` pieces so far; `what` names the structure, `pieces` the pieces.
    void step(std::size_t count, const char* what, const char* pieces)
    {
        if (count == 0 || count % stride != 0)
            return;
        const double now = resident_bytes();
        const double pace = last_ > 0 && now > last_ ? now - last_ : 0.0;
        last_ = now;
        require_memory(std::max(pace, 16.0 * 1024 * 1024),
                       std::string(what) + " (" + std::to_string(count) + " " + pieces + " so far)");
    }

private:
    double last_ = 0;
};

}  // namespace tavorine
