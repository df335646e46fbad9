// The event counters with their limit of 128 names and the overflow counter behind it.
#include "mods/mod_runtime_seams.h"

#include <gtest/gtest.h>

#include <string>

TEST(ModRuntimeSeams, EventCountersKeep128NamesThenOverflow) {
    mod_runtime_seams_reset();
    EXPECT_EQ(mod_event_counter("a"), 0u);
    mod_event_counter_add("a", 2);
    mod_event_counter_add("a", 3);
    EXPECT_EQ(mod_event_counter("a"), 5u);
    for (int i = 1; i < 128; ++i) mod_event_counter_add(("n" + std::to_string(i)).c_str(), 1);
    EXPECT_EQ(mod_event_counter("n127"), 1u);
    mod_event_counter_add("late1", 4);   // past 128 names: all into one counter
    mod_event_counter_add("late2", 6);
    EXPECT_EQ(mod_event_counter("late1"), 10u);
    EXPECT_EQ(mod_event_counter("never"), 10u);
    mod_event_counter_add("a", 1);       // known names still count on their own
    EXPECT_EQ(mod_event_counter("a"), 6u);
    mod_event_counter_add(nullptr, 1);   // never fails

    mod_runtime_seams_reset();
    EXPECT_EQ(mod_event_counter("a"), 0u);
}
