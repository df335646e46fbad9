// The checks the program tests make on what the program wrote: output line patterns, picture
// distances and the pitch of a sound. A check that passes what it should refuse would let every
// program test pass, so each is shown refusing as well as accepting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "program_harness_testlib.h"

namespace {

TEST(HarnessLines, PatternsMatchWholeLinesOnly) {
    struct Case {
        const char* pattern;
        const char* line;
        bool match;
    };
    // Each pattern stands beside a near miss it must refuse. <x> and <n> both need at least one
    // digit, so "PC=0x" and "slot : saved" fail, while <n> also takes a minus sign, as in "frame
    // -12 done".
    const Case cases[] = {
        {"tanvelisk runtime: execution completed, PC=0x<x>", "tanvelisk runtime: execution completed, PC=0x8001A2F0", true},
        {"tanvelisk runtime: execution completed, PC=0x<x>", "tanvelisk runtime: execution completed, PC=0x", false},
        {"frame <n> done", "frame -12 done", true},
        {"frame <n> done", "frame 12x done", false},
        {"frame <n><n>", "frame 12", true},          // a run of digits can be split between two
        {"slot <n>: *", "slot 2: saved to states/2.state", true},
        {"slot <n>: *", "slot : saved", false},
        {"exact", "exact ", false},                   // no trailing text unless the pattern says so
        {"exact*", "exact and more", true},
        {"*middle*", "a middle b", true},
        {"*middle*", "a midle b", false},
    };
    for (const Case& c : cases) EXPECT_EQ(line_matches(c.pattern, c.line), c.match) << c.pattern << " / " << c.line;

    // The text mixes CRLF and LF endings. "second" is refused because the pattern has to cover the
    // whole of "second: 42", not just its start.
    const std::string out = "first line\r\nsecond: 42\nthird\n";
    EXPECT_TRUE(has_line(out, "second: <n>"));
    EXPECT_TRUE(has_line(out, "first line")) << "a CR before the LF is not part of the line";
    EXPECT_FALSE(has_line(out, "second"));
}

// Pixels are packed RGB, three bytes each, row by row from the top, so the buffer holds w * h * 3
// bytes.
Image flat(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    Image im;
    im.width = w;
    im.height = h;
    for (int i = 0; i < w * h; ++i) im.rgb.insert(im.rgb.end(), {r, g, b});
    return im;
}

// Sets all three channels to v. Nothing is clipped: the rectangle must lie inside the picture, or
// the index runs into another row or off the buffer.
void paint(Image& im, Rect r, uint8_t v) {
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            for (int c = 0; c < 3; ++c) im.rgb[(size_t(y) * size_t(im.width) + size_t(x)) * 3 + size_t(c)] = v;
}

TEST(HarnessPictures, DiffCountsPixelsOverTheToleranceInTheRegion) {
    const Image a = flat(8, 4, 100, 100, 100);
    Image b = a;
    paint(b, {0, 0, 2, 2}, 110);    // 4 pixels off by 10, top left
    // (3 * 8 + 7) * 3 + 2 = 95, the last byte of the 96-byte buffer, so a loop that stops one
    // pixel or one channel early misses it.
    b.rgb[(3 * 8 + 7) * 3 + 2] = 103;   // one pixel, bottom right, off by 3 in blue only

    ImageDiff d = image_diff(a, b, 0);
    EXPECT_TRUE(d.same_size);
    EXPECT_EQ(d.max_channel_diff, 10);
    // Pixels are counted, not channels: the four painted ones differ in three channels each yet
    // add four, and the blue one adds the fifth.
    EXPECT_EQ(d.over_pixels, 5);
    EXPECT_DOUBLE_EQ(d.over_fraction, 5.0 / 32.0);

    d = image_diff(a, b, 3);
    EXPECT_EQ(d.over_pixels, 4) << "a difference equal to the tolerance is within it";
    d = image_diff(a, b, 10);
    EXPECT_EQ(d.over_pixels, 0);

    // Columns 4 to 7 leave out the painted square, so only the corner pixel and its difference of
    // 3 remain.
    d = image_diff(a, b, 0, {4, 0, 4, 4});   // the right half only
    EXPECT_EQ(d.over_pixels, 1);
    EXPECT_EQ(d.max_channel_diff, 3);

    // A tolerance of 255 accepts any channel difference, so the size alone has to cause the
    // refusal.
    EXPECT_FALSE(image_diff(a, flat(8, 5, 100, 100, 100), 255).same_size) << "sizes differ: never a match";
    EXPECT_FALSE(image_diff(a, b, 0, {6, 0, 4, 4}).same_size) << "a region outside the picture";
}

TEST(HarnessPictures, CropAndPngRoundTrip) {
    Image im = flat(6, 5, 0, 0, 0);
    // 7 is odd, so i * 7 modulo 256 does not repeat within these 90 bytes. Each byte is unique,
    // and a copy shifted by a pixel or with swapped channels shows up.
    for (size_t i = 0; i < im.rgb.size(); ++i) im.rgb[i] = uint8_t(i * 7);
    const Image c = crop(im, {2, 1, 3, 2});
    ASSERT_EQ(c.width, 3);
    ASSERT_EQ(c.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(c.at(x, y)[k], im.at(x + 2, y + 1)[k]) << x << "," << y;
    // Columns 4 to 6 are asked of a picture whose last column is 5: the crop is refused, not cut
    // to fit.
    EXPECT_TRUE(crop(im, {4, 0, 3, 1}).empty());

    const std::filesystem::path path = output_dir() / "harness_roundtrip.png";
    ASSERT_TRUE(save_png(path, im));
    const Image back = load_png(path);
    EXPECT_EQ(back.width, 6);
    EXPECT_EQ(back.rgb, im.rgb);
    std::filesystem::remove(path);
    EXPECT_TRUE(load_png(path).empty());
}

// Interleaved stereo with the same sample left and right, so n frames give 2 * n values. freqs
// needs at least one entry, as the sum is divided by its size.
std::vector<int16_t> tone(int rate, double seconds, std::vector<double> freqs, double amplitude) {
    std::vector<int16_t> out;
    const int n = int(rate * seconds);
    for (int i = 0; i < n; ++i) {
        double v = 0;
        for (double f : freqs) v += std::sin(2 * M_PI * f * i / rate);
        // Dividing by the number of tones keeps the sum within amplitude, so an amplitude up to 1
        // fits int16_t.
        const auto s = int16_t(std::lround(v * amplitude * 32767.0 / double(freqs.size())));
        out.push_back(s);
        out.push_back(s);
    }
    return out;
}

TEST(HarnessSound, PitchAndEnergyOfAWindow) {
    const int rate = 44100;
    // A4 then E5, half a second each.
    std::vector<int16_t> s = tone(rate, 0.5, {440.0}, 0.5);
    const std::vector<int16_t> e5 = tone(rate, 0.5, {659.25}, 0.5);
    s.insert(s.end(), e5.begin(), e5.end());
    const std::vector<double> notes = {261.63, 329.63, 392.0, 440.0, 523.25, 659.25};

    double share = 0;
    EXPECT_EQ(dominant_frequency(s, rate, 0, rate / 4, notes, &share), 440.0);
    EXPECT_GT(share, 0.9) << "a pure tone holds nearly all of the window's energy";
    // Window positions count stereo frames, not values: E5 starts at frame 22050, and this window
    // starts 100 frames after it.
    EXPECT_EQ(dominant_frequency(s, rate, rate / 2 + 100, rate / 4, notes), 659.25);
    EXPECT_NEAR(peak_frequency(s, rate, 0, rate / 4, 100, 2000, 5), 440.0, 5.0);
    EXPECT_NEAR(audio_energy(s, 0, rate / 2), 0.125, 0.005) << "a sine of amplitude 0.5 has mean square 0.125";

    const std::vector<int16_t> silence(size_t(rate) * 2, 0);
    EXPECT_EQ(audio_energy(silence, 0, size_t(rate)), 0.0);
    // share still holds more than 0.9 from the pure tone, so the zero below shows that the call
    // overwrites it for silence.
    dominant_frequency(silence, rate, 0, size_t(rate), notes, &share);
    EXPECT_EQ(share, 0.0) << "silence has no dominant note";
    // s.size() counts values, twice the number of frames, so as a starting frame it lies well past
    // the end.
    EXPECT_EQ(audio_energy(s, s.size(), 100), 0.0) << "a window past the end is empty";
}

}  // namespace
