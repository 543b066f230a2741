#include <gtest/gtest.h>

#include "update/update_state.hpp"

TEST(DesktopSkeleton, UpdateStateStartsIdle) {
    kestrovane::update::SharedUpdateState state;
    EXPECT_EQ(state.clone().index(), 0u);
}
