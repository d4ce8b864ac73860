/*
 * Feeds cgroup_cpu_limit made-up cgroup and mount tables, plus a map in place of the file system,
 * so quota handling is tested without depending on the host. Only the last test asks the real
 * machine. A result of 0 stands for no limit.
 */
#include "common/thread_count.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using tavorine::cgroup_cpu_limit;

namespace {

// Plays the file reader: a path that was not set reads as empty text, so a test lists just the
// files that matter to it.
struct files {
    std::map<std::string, std::string> text;
    std::string operator()(const std::string& path) const
    {
        auto it = text.find(path);
        return it == text.end() ? std::string() : it->second;
    }
};

// In a mountinfo line the fourth field is the root within the file system, the fifth the mount
// point, and the type follows the lone dash.
const char* v2_mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char* v1_mounts =
    "31 25 0:27 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
    "32 25 0:28 / /sys/fs/cgroup/cpu,cpuacct rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n";

}  // namespace

TEST(ThreadCount, CgroupV2QuotaRoundsUpAndTheSmallestAncestorCounts)
{
    files f;
    f.text["/sys/fs/cgroup/job/step/cpu.max"] = "max 100000\n";
    f.text["/sys/fs/cgroup/job/cpu.max"] = "250000 100000\n";
    f.text["/sys/fs/cgroup/cpu.max"] = "800000 100000\n";
    // The step has no quota, its parent allows 250000 / 100000 = 2.5 CPUs, rounded up to 3, and
    // the top allows 8; the smallest wins.
    EXPECT_EQ(cgroup_cpu_limit("0::/job/step\n", v2_mounts, f), 3);
    f.text["/sys/fs/cgroup/job/cpu.max"] = "max 100000\n";
    // With the parent's quota lifted, only the 8 at the top is left.
    EXPECT_EQ(cgroup_cpu_limit("0::/job/step\n", v2_mounts, f), 8);
    // A quota below one CPU still leaves one.
    f.text["/sys/fs/cgroup/job/step/cpu.max"] = "5000 100000\n";
    // 5000 / 100000 is 0.05, which rounds up to 1 and not down to 0, the value for no limit.
    EXPECT_EQ(cgroup_cpu_limit("0::/job/step\n", v2_mounts, f), 1);
}

TEST(ThreadCount, CgroupV1QuotaUnderTheMountRoot)
{
    files f;
    // The memory line comes first, so the hierarchy has to be chosen by its controller names and
    // not by position.
    const char* cgroups = "4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/\n";
    // No quota (-1) anywhere.
    f.text["/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us"] = "-1\n";
    f.text["/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us"] = "100000\n";
    EXPECT_EQ(cgroup_cpu_limit(cgroups, v1_mounts, f), 0);
    f.text["/sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us"] = "150000\n";
    // 150000 / 100000 is 1.5, rounded up to 2.
    EXPECT_EQ(cgroup_cpu_limit(cgroups, v1_mounts, f), 2);
    // Inside a container the mount root is the container's own cgroup.
    files inside;
    inside.text["/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us"] = "400000\n";
    inside.text["/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us"] = "100000\n";
    // The mount root equals the cgroup path, so nothing is left to append and the quota is read at
    // the mount point itself.
    const char* rooted = "32 25 0:28 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n";
    EXPECT_EQ(cgroup_cpu_limit(cgroups, rooted, inside), 4);
    // A cpu hierarchy that is not mounted, or garbage, gives no limit.
    EXPECT_EQ(cgroup_cpu_limit(cgroups, "", f), 0);
    EXPECT_EQ(cgroup_cpu_limit("garbage", "more garbage", f), 0);
}

TEST(ThreadCount, AvailableCpusAndDefaults)
{
    const int n = tavorine::available_cpus();
    EXPECT_GE(n, 1);
    // Zero asks for the default; a positive count is taken as given, whatever the number of CPUs.
    EXPECT_EQ(tavorine::thread_count(0), n);
    EXPECT_EQ(tavorine::thread_count(3), 3);
}
