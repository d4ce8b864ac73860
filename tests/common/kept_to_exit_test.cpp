#include "common/kept_to_exit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Notes its destruction in a shared log.
struct noted {
    noted(std::vector<std::string>& log, std::string name) : log(&log), name(std::move(name)) {}
    noted(const noted&) = delete;
    ~noted() { log->push_back(name); }
    std::vector<std::string>* log;
    std::string name;
};

}  // namespace

// Kept objects live on until the next run frees them, newest first, as the
// scopes they came from would have; a run that kept nothing frees nothing
// twice.
TEST(KeptToExit, KeptUntilTheNextRunFreesThemNewestFirst)
{
    std::vector<std::string> log;
    tavorine::free_kept_objects();
    tavorine::keep_to_exit(std::make_unique<noted>(log, "data"));
    tavorine::keep_to_exit(std::unique_ptr<noted>());
    tavorine::keep_to_exit(std::make_unique<noted>(log, "threads"));
    EXPECT_TRUE(log.empty());
    tavorine::free_kept_objects();
    EXPECT_EQ(log, (std::vector<std::string>{"threads", "data"}));
    tavorine::free_kept_objects();
    EXPECT_EQ(log.size(), 2u);
}
