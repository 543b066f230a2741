/*
 * Checks that a new shared update state holds its first alternative.
 */
#include <gtest/gtest.h>

#include "kestrovane/updater/update_state.hpp"

TEST(DesktopSkeleton, UpdateStateStartsIdle) {
    kestrovane::updater::SharedUpdateState state;
    EXPECT_EQ(state.clone().index(), 0u);
}
