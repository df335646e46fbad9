// Choosing among a title's discs by number and finding a path in the list by its disc key.
#include "app/disc_choice.h"

#include <gtest/gtest.h>

namespace {

TEST(DiscChoice, SelectByNumberAndFindByKey) {
    const std::vector<std::string> discs = {"/g/game (Disc 1).cue", "/g/game (Disc 2).cue"};
    struct Select { std::vector<std::string> list; int n; const char* current; const char* expect; };
    const Select selects[] = {
        {discs, 2, "", "/g/game (Disc 2).cue"},
        {discs, 2, "/other/GAME (DISC 2).bin", "/other/GAME (DISC 2).bin"},   // already that disc
        {discs, 1, "/g/game (Disc 2).cue", "/g/game (Disc 1).cue"},
        {discs, 0, "/x.cue", "/x.cue"},
        {discs, 3, "/x.cue", "/x.cue"},
        {{"/g/only.cue"}, 1, "/x.cue", "/x.cue"},
    };
    for (const Select& c : selects)
        EXPECT_EQ(select_disc_by_number(c.list, c.n, c.current), c.expect) << c.n << " " << c.current;

    EXPECT_EQ(disc_list_index(discs, "D:/x/game (disc 2).CUE"), 1);
    EXPECT_EQ(disc_list_index(discs, "game (Disc 1).bin"), 0);
    EXPECT_EQ(disc_list_index(discs, "game (Disc 3).bin"), -1);
    EXPECT_EQ(disc_list_index(discs, ""), -1);
}

}  // namespace
