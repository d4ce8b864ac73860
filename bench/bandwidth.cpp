// One core's sequential read bandwidth: the best of several passes summing a
// buffer far larger than the caches. Prints bytes per second.
//
// bench_bandwidth [MEBIBYTES]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const std::size_t n = mib * 1024 * 1024 / sizeof(std::uint64_t);
    std::vector<std::uint64_t> buffer(n);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = i;
    double best = 0;
    std::uint64_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        auto begin = std::chrono::steady_clock::now();
        // Independent sums so that the loop is bound by memory, not by adds.
        std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        const std::uint64_t* p = buffer.data();
        for (std::size_t i = 0; i + 4 <= n; i += 4) {
            s0 += p[i];
            s1 += p[i + 1];
            s2 += p[i + 2];
            s3 += p[i + 3];
        }
        total += s0 + s1 + s2 + s3;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        double rate = static_cast<double>(n * sizeof(std::uint64_t)) / seconds;
        if (rate > best)
            best = rate;
    }
    std::printf("%.0f\n", best);
    // Keeps the sums observable.
    return total == 42 ? 3 : 0;
}
