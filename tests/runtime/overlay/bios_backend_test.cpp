/*
 * Tests the registry of BIOS backends: what it is seeded with, which records it accepts, and how
 * the active backend receives guest code and supplies its tables. The fake entry points append to
 * the shared calls list, which shows what ran and with which addresses. The registry is
 * process-wide, so each test resets it first, and the tests that register their own backends reset
 * it again at the end.
 */
#include "runtime/overlay/bios_backend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "generated/bios_descriptors.h"
#include "runtime/core/bios_dispatch.h"

namespace {

std::vector<std::pair<uint32_t, uint32_t>> calls;

// Records a stop address of 0, which tells a dispatch from a call in the list.
void fake_dispatch(CpuContext*, uint32_t pc) { calls.push_back({pc, 0}); }
void fake_call(CpuContext*, uint32_t pc, uint32_t stop) { calls.push_back({pc, stop}); }

BiosBackendDescriptor descriptor(const char* id, uint64_t bundled, uint32_t crc) {
    return BiosBackendDescriptor{0x500, 0x4BA0, 0x1E4D4, 0x30000, 0, 0x80000, crc, 0, "", id, bundled};
}

TEST(BiosBackend, SeededWithTheBuildsOwnBackends) {
    bios_backend_registry_reset();
    ASSERT_GE(generated_bios_descriptor_count, 1u);
    EXPECT_EQ(bios_backend_count(), generated_bios_descriptor_count);
    const BiosBackend* b = bios_backend_at(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->descriptor, &generated_bios_descriptors[0]);
    EXPECT_EQ(b->dispatch, bios_entry_dispatch);
    EXPECT_EQ(b->call, bios_entry_call);
    // A backend counts as having code when its descriptor's bundled value is not zero.
    EXPECT_EQ(bios_backend_first_with_code(), generated_bios_descriptors[0].bundled ? b : nullptr);
    EXPECT_EQ(bios_backend_find(generated_bios_descriptors[0].image_id), b);
    EXPECT_EQ(bios_backend_at(bios_backend_count()), nullptr);
    EXPECT_EQ(bios_backend_active(), nullptr) << "start-up chooses the backend";
}

TEST(BiosBackend, RegisterRefusesIncompleteRecordsAndAFullRegistry) {
    bios_backend_registry_reset();
    const uint32_t seeded = bios_backend_count();
    // Static because the registry hands back the very pointers it was given, so the records must
    // outlive their registration.
    static BiosBackendDescriptor d = descriptor("X", 0, 1);
    // Each record lacks exactly one required part: the descriptor, dispatch or call.
    static BiosBackend incomplete[] = {
        {nullptr, fake_dispatch, fake_call, nullptr, 0, nullptr, 0},
        {&d, nullptr, fake_call, nullptr, 0, nullptr, 0},
        {&d, fake_dispatch, nullptr, nullptr, 0, nullptr, 0},
    };
    EXPECT_EQ(bios_backend_register(nullptr), 0);
    for (const BiosBackend& b : incomplete) {
        EXPECT_EQ(bios_backend_register(&b), 0);
        EXPECT_EQ(bios_backend_activate(&b), 0);
    }
    static std::vector<BiosBackend> many(BIOS_BACKEND_MAX, BiosBackend{&d, fake_dispatch, fake_call, nullptr, 0, nullptr, 0});
    uint32_t accepted = 0;
    // All these records share one descriptor, yet each takes a slot: entries are told apart by
    // record address.
    for (const BiosBackend& b : many) accepted += uint32_t(bios_backend_register(&b));
    EXPECT_EQ(accepted, BIOS_BACKEND_MAX - seeded);
    EXPECT_EQ(bios_backend_count(), BIOS_BACKEND_MAX);
    // A known record is reported as registered even when the registry is full, and takes no
    // further slot.
    EXPECT_EQ(bios_backend_register(&many[0]), 1) << "already registered";
    EXPECT_EQ(bios_backend_count(), BIOS_BACKEND_MAX);
    // d has bundled 0, so the answer is 1 whatever the seeded backends hold.
    EXPECT_EQ(bios_backend_any_without_code(), 1);
    bios_backend_registry_reset();
    EXPECT_EQ(bios_backend_count(), seeded);
}

TEST(BiosBackend, ActiveBackendRunsGuestCodeAndProvidesItsTables) {
    bios_backend_registry_reset();
    calls.clear();
    CpuContext cpu{};
    bios_backend_notify(&cpu, 0xBFC00000);
    bios_backend_call(&cpu, 0x80010000, 0x80020000);
    EXPECT_TRUE(calls.empty()) << "no active backend: nothing runs";
    // Starts at 99 to show that the count is written even when there is no table.
    uint32_t n = 99;
    EXPECT_EQ(bios_active_kernel_labels(&n), nullptr);
    EXPECT_EQ(n, 0u);

    static const KernelLabelEntry labels[] = {{0x600, 0x600, 0x640}};
    static const GuestRange ranges[] = {{0x27B4, 0x27E4}};
    static BiosBackendDescriptor d = descriptor("MINE", 1, 0x1234);
    static const BiosBackend b = {&d, fake_dispatch, fake_call, labels, 1, ranges, 1};
    ASSERT_EQ(bios_backend_register(&b), 1);
    ASSERT_EQ(bios_backend_activate(&b), 1);
    EXPECT_EQ(bios_backend_active(), &b);
    EXPECT_EQ(psx_bios_image.crc32, 0x1234u);
    EXPECT_STREQ(psx_bios_image.image_id, "MINE");
    EXPECT_EQ(bios_active_kernel_labels(&n), labels);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(bios_active_patch_ranges(&n), ranges);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(bios_backend_find("MINE"), &b);
    EXPECT_EQ(bios_backend_find("NONE"), nullptr);
    bios_backend_notify(&cpu, 0xBFC00000);
    bios_backend_call(&cpu, 0x80010000, 0x80020000);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(0xBFC00000u, 0u));
    EXPECT_EQ(calls[1], std::make_pair(0x80010000u, 0x80020000u));
    // The reset also ends the activation, which shows in the image's CRC returning to 0.
    bios_backend_registry_reset();
    EXPECT_EQ(psx_bios_image.crc32, 0u);
}

}  // namespace
