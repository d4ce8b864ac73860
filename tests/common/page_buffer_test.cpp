/*
 * Puts page_buffer through zeroing, growing, shrinking, copying and moving, at sizes on both sides
 * of 2 MiB. Except where zeroing is tested, a buffer is first filled with a known byte pattern,
 * then changed, then compared with that pattern over the bytes that must have survived.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

#include "common/page_buffer.h"

using namespace tavorine;

namespace {
// The step of 7 is odd, so the pattern repeats after 256 bytes and not sooner; bytes moved by a
// smaller offset are noticed.
void fill(page_buffer& b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        b.data()[i] = static_cast<char>(i * 7 + 1);
}
bool holds(const page_buffer& b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (b.data()[i] != static_cast<char>(i * 7 + 1))
            return false;
    return true;
}
}  // namespace

TEST(PageBuffer, ZeroedAtEverySize)
{
    for (std::size_t n : {std::size_t(16), std::size_t(1) << 21, (std::size_t(1) << 21) + 4096 + 3}) {
        page_buffer b(n, true);
        ASSERT_GE(b.capacity(), n);
        // Counting first gives one failure per size instead of one per byte.
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < n; ++i)
            nonzero += b.data()[i] != 0;
        EXPECT_EQ(nonzero, 0u) << n;
    }
}

TEST(PageBuffer, GrowingKeepsTheBytesAcrossEveryKindOfStore)
{
    // Small to small, small to mapped, mapped to mapped.
    page_buffer b(100, false);
    fill(b, 100);
    std::size_t kept = 100;
    for (std::size_t n : {std::size_t(5000), std::size_t(3) << 20, std::size_t(9) << 20}) {
        b.reserve(n);
        ASSERT_GE(b.capacity(), n);
        EXPECT_TRUE(holds(b, kept)) << n;
        // Refilling up to n makes the next round check all n bytes, not just the original 100.
        fill(b, n);
        kept = n;
    }
    b.reserve(10);  // never shrinks
    EXPECT_TRUE(holds(b, kept));
}

TEST(PageBuffer, CopiesAndMovesOwnTheirBytes)
{
    for (std::size_t n : {std::size_t(64), std::size_t(3) << 20}) {
        page_buffer a(n, false);
        fill(a, n);
        page_buffer copy(a);
        // The pattern starts with 1, so 'x' would show in the copy if the two shared storage.
        a.data()[0] = 'x';
        EXPECT_TRUE(holds(copy, n)) << n;
        page_buffer moved(std::move(copy));
        EXPECT_TRUE(holds(moved, n)) << n;
        page_buffer assigned;
        assigned = moved;
        EXPECT_TRUE(holds(assigned, n)) << n;
    }
}

TEST(PageBuffer, ShrinkingKeepsTheBytesAskedFor)
{
    // Mapped to fewer huge pages, small to smaller, both to nothing; then growing again.
    constexpr std::size_t huge = std::size_t(1) << 21;
    for (std::size_t n : {std::size_t(5000), std::size_t(9) << 20}) {
        for (std::size_t keep : {std::size_t(0), std::size_t(1), huge + 1, n - 1, n}) {
            // Skips huge + 1 for the 5000-byte buffer, as shrink is tested here only with sizes up
            // to n.
            if (keep > n)
                continue;
            page_buffer b(n, false);
            fill(b, n);
            b.shrink(keep);
            EXPECT_GE(b.capacity(), keep);
            EXPECT_TRUE(holds(b, keep)) << n << ' ' << keep;
            if (n > huge) {
                // Rounds keep up to whole 2 MiB pages: 0 stays 0, 1 gives 2 MiB, huge + 1 gives 4
                // MiB, and 9 MiB gives 10 MiB.
                EXPECT_EQ(b.capacity(), (keep + huge - 1) / huge * huge) << keep;
            }
            b.reserve(n);
            EXPECT_TRUE(holds(b, keep)) << n << ' ' << keep;
            fill(b, n);
        }
    }
}
