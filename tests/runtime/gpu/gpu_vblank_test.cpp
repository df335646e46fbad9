/*
 * Drives the vertical-blank step and the present queue through a recording callback. host_frame
 * copies the GPU globals as they stand when it is called, so a test can tell what gpu_vblank had
 * already done before it handed over. The record is one file-wide object, so tests that read it
 * reset it first, and each test powers the GPU on anew.
 */
#include <gtest/gtest.h>

#include "backend_double.h"
#include "runtime/devices/irq.h"
#include "runtime/gpu/gpu_analysis.h"
#include "runtime/gpu/gpu_ports.h"
#include "runtime/gpu/gpu_state.h"
#include "runtime/gpu/gpu_vblank.h"

namespace {

struct Seen {
    int calls;
    uint32_t i_stat, lcf, interlace_field, read_count;
    int requeue;   // times the callback asks for another present
};
Seen seen;

void host_frame() {
    seen.calls++;
    seen.i_stat = i_stat;
    seen.lcf = gpu.lcf;
    seen.interlace_field = gpu.interlace_field;
    seen.read_count = gpustat_read_count;
    if (seen.requeue > 0) {
        seen.requeue--;
        gpu_request_present();
    }
    gpu_present_pending_run();   // a safe point reached inside the host frame must not re-enter
}

void reset_seen() { seen = Seen{}; }

}  // namespace

TEST(GpuVBlank, StepsRunInOrderAndTheHostFrameComesLast) {
    gpu_test_power_on();
    reset_seen();
    gpu_set_present_callback(host_frame);
    gpu.vertical_interlace = 1;
    // Status reads come first so that the read_count of 0 in the record shows a reset by the
    // VBlank.
    for (int i = 0; i < 5; i++) gpu_read_gpustat();
    gpu_vblank();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.i_stat, 1u << IRQ_VBLANK);   // raised before the host frame
    EXPECT_EQ(seen.lcf, 1u);
    EXPECT_EQ(seen.interlace_field, 0u);        // the inverse of the new lcf
    EXPECT_EQ(seen.read_count, 0u);
    i_stat = 0;
    gpu_vblank();
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.lcf, 0u);
    EXPECT_EQ(seen.interlace_field, 1u);
    EXPECT_EQ(gpu_present_requested(), 0);      // no netplay: presents happen inside VBlank
}

TEST(GpuVBlank, WithoutInterlaceTheFieldStays) {
    gpu_test_power_on();
    // Starting from 1 makes a wrong update visible: with interlace on, the first VBlank would
    // store 0, the inverse of lcf 1.
    gpu.interlace_field = 1;
    for (uint32_t i = 1; i <= 4; i++) {
        gpu_vblank();
        EXPECT_EQ(gpu.lcf, i & 1);
        EXPECT_EQ(gpu.interlace_field, 1u);
    }
}

TEST(GpuVBlank, WithoutACallbackTheInterruptIsStillRaised) {
    gpu_test_power_on();
    gpu_vblank();
    EXPECT_EQ(i_stat, 1u << IRQ_VBLANK);
}

TEST(GpuVBlank, DrawOffsetStatisticsOfTheLastFrameWithE5) {
    gpu_test_power_on();
    // Packs y as an 11-bit two's complement value above an x of 0, so -4 becomes 0x7FC and has to
    // be sign-extended by the reader.
    auto e5y = [](int y) { return 0xE5000000 | (uint32_t(y) & 0x7FF) << 11; };
    gp0_words({e5y(8), e5y(-4), e5y(8)});
    gpu_vblank();
    EXPECT_EQ(doff_min, -4);
    EXPECT_EQ(doff_max, 8);
    // The repeated 8 counts too: this is the number of E5 words, not of distinct offsets.
    EXPECT_EQ(doff_cnt, 3u);
    gpu_vblank();   // a frame without E5 keeps the report
    EXPECT_EQ(doff_min, -4);
    EXPECT_EQ(doff_max, 8);
    EXPECT_EQ(doff_cnt, 3u);
    // A single offset must give 100 for both ends. If the running minimum were not restarted for
    // each frame, -4 would survive here.
    gp0_words({e5y(100)});
    gpu_vblank();
    EXPECT_EQ(doff_min, 100);
    EXPECT_EQ(doff_max, 100);
    EXPECT_EQ(doff_cnt, 1u);
}

TEST(GpuVBlank, DeferredPresentRunsAtTheSafePoint) {
    gpu_test_power_on();
    reset_seen();
    gpu_set_present_callback(host_frame);
    gpu_present_pending_run();          // nothing queued
    EXPECT_EQ(seen.calls, 0);

    gpu_request_present();
    gpu_request_present();              // two requests queue one present
    EXPECT_EQ(gpu_present_requested(), 1);
    gpu_present_pending_run();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(gpu_present_requested(), 0);

    seen.requeue = 1;                   // a callback that asks again is called again at once
    gpu_request_present();
    gpu_present_pending_run();
    // One earlier call plus two from this run: the first uses up requeue and asks again, the
    // second finds it at 0 and ends the loop.
    EXPECT_EQ(seen.calls, 3);
    EXPECT_EQ(gpu_present_requested(), 0);

    gpu_request_present();
    gpu_clear_present_request();
    gpu_present_pending_run();
    EXPECT_EQ(seen.calls, 3);

    gpu_set_present_callback(nullptr);  // with no callback the request is simply cleared
    gpu_request_present();
    gpu_present_pending_run();
    EXPECT_EQ(gpu_present_requested(), 0);
    EXPECT_EQ(gpu_gl_backend_ready(), 0);
}

TEST(GpuVBlank, SplitHalvesAgeFromNever) {
    gpu_test_power_on();
    int32_t active, left, right;
    gpu_vertical_split_status(&active, &left, &right);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(left, 255);
    EXPECT_EQ(right, 255);
    gpu_vblank();
    gpu_vertical_split_status(&active, &left, &right);
    // The age stays at 255 instead of wrapping to 0, which would read as a half drawn just now.
    EXPECT_EQ(left, 255);
    EXPECT_EQ(gpu_vertical_split_active(), 0);
}
