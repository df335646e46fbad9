#include "platform/sdl_display.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Without any display to put a box on, each kind of dialog fails and says so in one line.
TEST(SdlDisplay, ADialogThatCannotBeShownIsNamedOnStderr) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const char* labels[] = {"Display", "Close"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sdl_button_box(nullptr, "Game settings", "F1", labels, 2), -1);
    EXPECT_FALSE(sdl_message_box(SdlMessageKind::information, "Native port diagnostics", "F9"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tanvelisk: cannot show the dialog \"Game settings\": "), std::string::npos) << err;
    EXPECT_NE(err.find("tanvelisk: cannot show the dialog \"Native port diagnostics\": "), std::string::npos) << err;
}

// A box shown on its own thread (the caller able to give it up) fails the same way and says so;
// a caller that gives up at once gets -1 without waiting for the box.
TEST(SdlDisplay, ABoxOnItsOwnThreadAnswersOrIsGivenUp) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const char* labels[] = {"OK"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(sdl_button_box(nullptr, "Quendalor", "F9", labels, 1, [] { return false; }), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("tanvelisk: cannot show the dialog \"Quendalor\": "), std::string::npos) << err;
    static int asked = 0;
    EXPECT_EQ(sdl_button_box(nullptr, "Quendalor", "F9", labels, 1, [] { return ++asked > 0; }), -1);
    EXPECT_GE(asked, 1) << "the caller was asked";
}

}  // namespace
