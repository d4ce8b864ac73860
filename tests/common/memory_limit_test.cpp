#include <gtest/gtest.h>

#include <new>
#include <string>

#include "common/memory_limit.h"

using namespace tavorine;

TEST(MemoryLimit, HeadroomIsKnownAndRefusalsSayHowMuch)
{
    const double room = memory_headroom();
    EXPECT_GT(room, 0.0);
    EXPECT_GT(resident_bytes(), 0.0);
    EXPECT_NO_THROW(require_memory(1024, "a little"));
    try {
        require_memory(1024.0 * 1024 * 1024 * 1024 * 1024 * 1024, "the L-BFGS history");
        ADD_FAILURE() << "accepted";
    } catch (const std::bad_alloc& e) {  // an insufficient_memory is a bad_alloc to every handler
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("not enough memory for the L-BFGS history: 1099511627776 MB needed, ", 0), 0u)
            << what;
        EXPECT_EQ(what.substr(what.size() - 13), " MB available");
    }
}

TEST(MemoryLimit, FillWatchLooksOnlyEveryStride)
{
    fill_watch watch;
    for (std::size_t i = 0; i < 3 * fill_watch::stride; ++i)
        watch.step(i, "the data set", "instances");  // this process has more than 16 MB to spare
    SUCCEED();
}

namespace {
// A reading that says what the test sets, counting the readings.
double fake_room = 0;
int readings = 0;
double fake_reading()
{
    ++readings;
    return fake_room;
}
}  // namespace

TEST(MemoryLimit, AReadingServesNeedsWellWithinItAndNeedsNearTheLimitGetAFreshOne)
{
    struct step {
        double room;   // what a fresh reading would say
        double need;
        double seen;   // the room the need is checked against
        int readings;  // readings so far
    };
    // 100 MB read first; needs within half of it, with those granted since,
    // are checked against that reading, even when the memory has gone since.
    const step steps[] = {
        {100, 10, 100, 1},  // first need: read
        {100, 30, 100, 1},  // 40 of 50
        {20, 10, 100, 1},   // 50 of 50: the old reading still serves
        {20, 1, 20, 2},     // past half: read again, and 1 of 20 fits
        {20, 25, 20, 3},    // more than half of the fresh reading: read again, refused
        {20, 9, 20, 3},     // the refused need was not granted: 9 of 10
        {5, 10, 5, 4},      // read again: 10 does not fit in 5
    };
    readings = 0;
    detail::headroom_cache cache(fake_reading);
    for (const step& s : steps) {
        fake_room = s.room;
        EXPECT_EQ(cache.room_for(s.need), s.seen) << "need " << s.need;
        EXPECT_EQ(readings, s.readings) << "need " << s.need;
    }
}
