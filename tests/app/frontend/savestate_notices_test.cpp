// The frontend's save-state results once attached to the service: the toast texts and their
// 2,000 ms, and a successful save redrawing the open menu.
#include "app/frontend/savestate_notices.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/frontend/state_load_resync.h"
#include "platform/clock.h"
#include "runtime/core/seam_log.h"
#include "runtime/savestate/frontend_services.h"
#include "runtime/savestate/savestate_menu.h"

namespace {

// Every redraw of the menu image asks for the hotkey's binding text once.
int redraws = 0;
// At namespace scope the table stays alive after the test body, whose savestate_frontend_set call
// receives its address.
SavestateFrontendOps counting{};
void count_redraws(int, char* text, size_t capacity) {
    redraws += 1;
    // An empty terminated string is a valid answer; the guard covers a null buffer or a zero
    // capacity.
    if (text && capacity) text[0] = '\0';
}

TEST(SavestateNotices, ToastsNameTheSlotForTwoSecondsAndASaveRedrawsTheMenu) {
    savestate_frontend_attach();
    savestate_toast_reset();
    struct Case {
        int op, slot, ok;
        const char* text;
    };
    // Op 0 is a save and op 1 a load. Slots count from zero but the texts from one, so slot 2 must
    // read "Saved slot 3".
    const Case cases[] = {{0, 2, 1, "Saved slot 3"},
                          {0, 0, 0, "Save failed slot 1"},
                          {1, 11, 1, "Loaded slot 12"},
                          {1, 4, 0, "Load failed slot 5"}};
    for (const Case& c : cases) {
        savestate_frontend_toast(c.op, c.slot, c.ok);
        const uint32_t now = host_ticks_ms();
        EXPECT_STREQ(savestate_toast_text(now), c.text);
        // The clock is read after the toast is raised, so this instant is at or past its end even
        // if a millisecond ticked in between.
        EXPECT_STREQ(savestate_toast_text(now + SAVESTATE_TOAST_MS), "");
    }

    savestate_menu_set(1, 0);
    counting = SavestateFrontendOps{frontend_on_state_loaded, savestate_slot_toast, savestate_notice_hook,
                                    count_redraws};
    savestate_frontend_set(&counting);
    savestate_menu_render(nullptr, nullptr, nullptr);
    // Nothing changed since the first render, so the count must stay at 1.
    savestate_menu_render(nullptr, nullptr, nullptr);
    EXPECT_EQ(redraws, 1);
    savestate_frontend_toast(1, 0, 1);
    savestate_frontend_toast(0, 0, 0);
    savestate_menu_render(nullptr, nullptr, nullptr);
    EXPECT_EQ(redraws, 1) << "loads and failed saves change no slot picture";
    savestate_frontend_toast(0, 0, 1);
    savestate_menu_render(nullptr, nullptr, nullptr);
    EXPECT_EQ(redraws, 2);
    savestate_menu_reset();
    savestate_toast_reset();
    // Later tests must not reach count_redraws through the registered table.
    savestate_frontend_set(nullptr);
}

}  // namespace
