#include "app/startup/title_engine_setup.h"

#include <gtest/gtest.h>

#include "app/startup/title_config.h"
#include "runtime/config/game_config.h"
#include "runtime/gte/widescreen_engine.h"

// The values start-up keeps for the display policy and the widescreen line: the sprite anchor
// and HUD sprite squash of [widescreen], whether sprite tags are configured, native wide.
TEST(TitleEngineSetup, KeepsTheViewValuesForTheDisplayPolicy) {
    GameConfig c{};
    c.sprite_tag_funcs = {0x80012340};
    c.sprite_anchor_addr = 0x800A1230;
    c.hud_sprt_squash = true;
    c.native_wide = false;
    title_engine_setup(c);
    EXPECT_EQ(title_state.sprite_anchor_addr, 0x800A1230u);
    EXPECT_TRUE(title_state.hud_squash);
    EXPECT_TRUE(title_state.sprite_tags);
    EXPECT_FALSE(title_state.native_wide);
    title_engine_setup(GameConfig{});
    EXPECT_EQ(title_state.sprite_anchor_addr, 0u);
    EXPECT_FALSE(title_state.hud_squash);
    EXPECT_TRUE(title_state.native_wide) << "native wide is on without a [widescreen] table";
    ws_reset();
}
