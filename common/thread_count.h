#pragma once
// How many threads a run uses: the -j value, or by default the CPUs of the process's affinity
// mask, fewer where a cgroup CPU quota (v2 "cpu.max", v1 "cpu.cfs_quota_us"
// over "cpu.cfs_period_us") allows less, rounded up. A quota is looked up in
// the process's own cgroup and every ancestor up to the hierarchy's mount
// point; the smallest counts.

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tavorine {

namespace detail {

inline std::string read_small_file(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string_view> split_view(std::string_view text, char sep)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

inline bool parse_count(std::string_view text, long long& out)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty() || text.size() > 18)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// CPUs allowed by a quota of `quota` microseconds per `period`; 0 for none.
inline int quota_cpus(long long quota, long long period)
{
    if (quota <= 0 || period <= 0)
        return 0;
    const long long n = (quota + period - 1) / period;
    return n > 1 << 20 ? 1 << 20 : static_cast<int>(n);
}

// A v2 "cpu.max" text: "max 100000" or "QUOTA PERIOD".
inline int cpu_max_cpus(std::string_view text)
{
    const auto fields = split_view(text, ' ');
    long long quota, period;
    if (fields.size() != 2 || !parse_count(fields[0], quota) || !parse_count(fields[1], period))
        return 0;
    return quota_cpus(quota, period);
}

inline int smaller_limit(int a, int b) { return a == 0 ? b : (b == 0 || a < b) ? a : b; }

}  // namespace detail

// The CPU limit of the cgroups the process belongs to, 0 for none, from the
// texts of /proc/self/cgroup and /proc/self/mountinfo; read(path) gives a
// file's text (empty when missing).
template <class Read>
int cgroup_cpu_limit(std::string_view cgroups, std::string_view mountinfo, Read read)
{
    using detail::split_view;
    struct mount {
        std::string root, point;
        bool v2;
    };
    std::vector<mount> mounts;
    for (std::string_view line : split_view(mountinfo, '\n')) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER
        const auto f = split_view(line, ' ');
        std::size_t dash = 0;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 3 >= f.size())
            continue;
        const std::string_view type = f[dash + 1];
        bool cpu = type == "cgroup2";
        if (type == "cgroup")
            for (std::string_view o : split_view(f[dash + 3], ','))
                cpu = cpu || o == "cpu";
        if (cpu)
            mounts.push_back({std::string(f[3]), std::string(f[4]), type == "cgroup2"});
    }
    int limit = 0;
    for (std::string_view line : split_view(cgroups, '\n')) {
        // ID:CONTROLLERS:PATH; v2 has ID 0 and no controllers.
        const std::size_t a = line.find(':'), b = a == line.npos ? a : line.find(':', a + 1);
        if (b == line.npos)
            continue;
        const std::string_view controllers = line.substr(a + 1, b - a - 1);
        const bool v2 = line.substr(0, a) == "0" && controllers.empty();
        bool cpu = v2;
        for (std::string_view c : split_view(controllers, ','))
            cpu = cpu || c == "cpu";
        if (!cpu)
            continue;
        std::string path(line.substr(b + 1));
        for (const mount& m : mounts) {
            if (m.v2 != v2)
                continue;
            std::string rel = path;
            if (m.root != "/" && rel.compare(0, m.root.size(), m.root) == 0)
                rel.erase(0, m.root.size());
            // From the own cgroup up to the mount point.
            for (;;) {
                const std::string dir = m.point + (rel == "/" ? "" : rel);
                if (v2) {
                    limit = detail::smaller_limit(limit, detail::cpu_max_cpus(read(dir + "/cpu.max")));
                } else {
                    long long quota, period;
                    if (detail::parse_count(read(dir + "/cpu.cfs_quota_us"), quota) &&
                        detail::parse_count(read(dir + "/cpu.cfs_period_us"), period))
                        limit = detail::smaller_limit(limit, detail::quota_cpus(quota, period));
                }
                const std::size_t slash = rel.find_last_of('/');
                if (rel.empty() || rel == "/" || slash == std::string::npos)
                    break;
                rel.erase(slash == 0 ? 1 : slash);
            }
        }
    }
    return limit;
}

// The number of CPUs this process may run on, at least 1.
inline int available_cpus()
{
    int n = 0;
    for (int size = 1024; size <= 1 << 20 && n == 0; size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set)
            break;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0)
            n = CPU_COUNT_S(bytes, set);
        CPU_FREE(set);
        if (n == 0 && errno != EINVAL)
            break;
    }
    if (n <= 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? static_cast<int>(online) : 1;
    }
    const int quota = cgroup_cpu_limit(detail::read_small_file("/proc/self/cgroup"),
                                       detail::read_small_file("/proc/self/mountinfo"), detail::read_small_file);
    return quota > 0 && quota < n ? quota : n;
}

// The threads a run uses for the -j value `requested` (0: every available CPU).
inline int thread_count(int requested) { return requested > 0 ? requested : available_cpus(); }

// A -j value: a whole number, 0 or more, that fits an int.
inline bool parse_thread_count(std::string_view text, int& out)
{
    long long v;
    if (text.size() > 10 || !detail::parse_count(text, v) || text.back() < '0' || text.back() > '9' ||
        v > 2147483647LL)
        return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace tavorine
