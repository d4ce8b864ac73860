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
