// The event counters with their limit of 128 names and the overflow counter behind it.
#include "mods/mod_event_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_plugins.h"

namespace {

// Names that live for the process: the counters keep only the pointers.
const std::vector<std::string>& numbered_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 130; ++i) v.push_back("n" + std::to_string(i));
        return v;
    }();
    return names;
}

}  // namespace

TEST(ModEventCounters, Keep128NamesThenOverflow) {
    mod_event_counters_reset();
    EXPECT_EQ(mod_event_counter("a"), 0u);
    mod_event_counter_add("a", 2);
    mod_event_counter_add("a", 3);
    EXPECT_EQ(mod_event_counter("a"), 5u);
    for (int i = 1; i < 128; ++i) mod_event_counter_add(numbered_names()[i].c_str(), 1);
    EXPECT_EQ(mod_event_counter("n127"), 1u);
    mod_event_counter_add("late1", 4);   // the 129th name: into the overflow counter
    mod_event_counter_add("late2", 6);
    EXPECT_EQ(mod_event_counter("late1"), 10u);
    EXPECT_EQ(mod_event_counter("never"), 10u);
    mod_event_counter_add("a", 1);       // known names still count on their own
    EXPECT_EQ(mod_event_counter("a"), 6u);
    mod_event_counter_add(nullptr, 1);   // ignored
    mod_event_counter_add("", 1);
    uint64_t overflow = 0;
    EXPECT_EQ(mod_counters_copy(nullptr, nullptr, nullptr, 0, &overflow), 128);
    EXPECT_EQ(overflow, 10u);

    mod_event_counters_reset();
    EXPECT_EQ(mod_event_counter("a"), 0u);
}

// A name is found by its text as well as by its pointer; the frame of the latest addition is kept,
// and a copy takes only as many records as asked while reporting all in use.
TEST(ModEventCounters, CopyGivesRecordsInFirstCountedOrder) {
    mod_event_counters_reset();
    mod_frame_count = 7;
    mod_event_counter_add("first", 1);
    mod_event_counter_add("second", 2);
    static const std::string same_text = "first";   // another pointer, the same text
    mod_frame_count = 9;
    mod_event_counter_add(same_text.c_str(), 5);

    const char* names[4] = {};
    uint64_t counts[4] = {}, frames[4] = {}, overflow = 99;
    EXPECT_EQ(mod_counters_copy(names, counts, frames, 4, &overflow), 2);
    EXPECT_STREQ(names[0], "first");
    EXPECT_EQ(counts[0], 6u);
    EXPECT_EQ(frames[0], 9u);
    EXPECT_STREQ(names[1], "second");
    EXPECT_EQ(frames[1], 7u);
    EXPECT_EQ(overflow, 0u);

    const char* one[1] = {};
    EXPECT_EQ(mod_counters_copy(one, nullptr, nullptr, 1, nullptr), 2);
    EXPECT_STREQ(one[0], "first");
    EXPECT_EQ(mod_counters_copy(nullptr, nullptr, nullptr, -3, nullptr), 2);
    mod_event_counters_reset();
    mod_frame_count = 0;
}
