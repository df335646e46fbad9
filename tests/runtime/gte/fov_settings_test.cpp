// [video] fov_scale: accepted range and the messages for refused values.
#include "runtime/gte/fov_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The reader signature has no context argument, so each case reaches fake_reader through these
// three globals. They must be set before the call under test.
FovScaleRead g_kind;
double g_value;
const char* g_error;

FovScaleRead fake_reader(const char*, double* value, char* error, size_t size) {
    *value = g_value;
    // With a null g_error the buffer stays untouched, so the range and "must be a number" texts
    // have to come from the code under test.
    if (g_error) std::snprintf(error, size, "%s", g_error);
    return g_kind;
}

TEST(FovSettings, RangeAndMessages) {
    struct Case { FovScaleRead kind; double value; const char* error; double expect; const char* message; };
    // The limits are pinned from both sides: 8.0 passes and 8.0001 does not, while 0.0 is already
    // refused. NaN needs its own row because every ordered comparison with it is false, so a check
    // written as "v <= 0 || v > 8" would let it through.
    static const Case cases[] = {
        {FovScaleRead::absent, 0, nullptr, 1.0, ""},
        {FovScaleRead::number, 1.25, nullptr, 1.25, ""},
        {FovScaleRead::number, 8.0, nullptr, 8.0, ""},
        {FovScaleRead::number, 8.0001, nullptr, 1.0, "must be > 0 and <= 8"},
        {FovScaleRead::number, 0.0, nullptr, 1.0, "must be > 0 and <= 8"},
        {FovScaleRead::number, -2.0, nullptr, 1.0, "must be > 0 and <= 8"},
        {FovScaleRead::number, NAN, nullptr, 1.0, "must be > 0 and <= 8"},
        {FovScaleRead::number, INFINITY, nullptr, 1.0, "must be > 0 and <= 8"},
        {FovScaleRead::not_number, 0, nullptr, 1.0, "must be a number"},
        {FovScaleRead::file_error, 0, "line 3: expected '='", 1.0, "line 3: expected '='"},
    };
    settings_fov_scale_reader_set(fake_reader);
    for (const Case& k : cases) {
        g_kind = k.kind;
        g_value = k.value;
        g_error = k.error;
        // Only the read sits inside the capture, so the exact comparison below sees no other
        // output.
        testing::internal::CaptureStderr();
        const double got = settings_read_fov_scale("settings.toml");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, k.expect) << k.value;
        if (k.message[0] == '\0') {
            EXPECT_TRUE(err.empty()) << err;
        } else {
            EXPECT_EQ(err, std::string("tanvelisk: [video] fov_scale ignored (") + k.message +
                               "); using 1.0 (faithful)\n");
        }
    }
    settings_fov_scale_reader_set(nullptr);
    EXPECT_EQ(settings_read_fov_scale("settings.toml"), 1.0);
}

}  // namespace
