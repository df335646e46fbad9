// The guest call-profile sampler and its "gcp_ring" command.
#include "diagnostics/gcp_sampler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/temp_dir.h"
#include "runtime/trace/client_path.h"
#include "diagnostics/server/debug_reply.h"
#include "diagnostics/diag_context.h"
#include "diagnostics/commands/measure_commands.h"
#include "json_check_testlib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/scheduler.h"

namespace {

std::string run(const char* request) {
    reply_begin();
    cmd_gcp_ring(7, request);
    reply_end();
    return std::string(reply_data(), reply_length());
}

struct GcpTest : ::testing::Test {
    void SetUp() override {
        // Without the variable the sampler falls back to its default period, whatever the
        // environment of the test run holds.
        unsetenv("PSX_GCP_PERIOD");
        gcp_ring_reset();
        cur_frame = 0;
        bios_dispatch_reset();   // no BIOS row an earlier test dispatched is sampled as the current one
    }
    void TearDown() override {
        unsetenv("PSX_GCP_PERIOD");
        gcp_ring_reset();
        // Lets go of the CpuContext a test attached, which is a local that ends with the test.
        set_guest_frame_counter(nullptr, nullptr);
        cur_frame = 0;
    }
};

TEST_F(GcpTest, PeriodZeroTakesNoSamples) {
    setenv("PSX_GCP_PERIOD", "0", 1);
    EXPECT_EQ(gcp_sampler_init(), 0u);
    EXPECT_EQ(sampler_callback, nullptr);
    const std::string reply = run("{\"cmd\":\"gcp_ring\",\"id\":7}");
    EXPECT_EQ(reply,
              "{\"id\":7,\"ok\":true,\"period\":0,\"total\":0,\"capacity\":524288,\"oldest_frame\":0,"
              "\"newest_frame\":0,\"oldest_cycle\":0,\"newest_cycle\":0}\n");
    setenv("PSX_GCP_PERIOD", "0x800", 1);
    EXPECT_EQ(gcp_sampler_init(), 2048u);
}

// The period is 4096 and the clock is 10,000 cycles past the sample due at D, so D, D + 4096 and D
// + 8192 have all gone by: one record of weight 3. The next one falls due at D + 3 * 4096 = D +
// 12288.
TEST_F(GcpTest, ALateCatchUpRecordsOneWeightedSample) {
    CpuContext cpu{};
    cpu.gpr[31] = 0x80012345;
    // Attaching the context also starts the sampler and returns its period.
    ASSERT_EQ(diag_set_cpu_context(&cpu), 4096) << "the default period";
    const uint64_t D = 1000000;
    psx_cycle_count = devices_cycle = D + 10000;
    sampler_next = D;
    current_func = 0xBFC01234;
    scheduler_catch_up();
    ASSERT_EQ(gcp_ring_count(), 1u);
    GcpSample s{};
    ASSERT_EQ(gcp_ring_get(0, &s), 1);
    EXPECT_EQ(s.weight, 3u);
    EXPECT_EQ(s.cycle, D + 10000);
    EXPECT_EQ(s.ra, 0x80012345u);
    EXPECT_EQ(s.disp, 0xBFC01234u);
    EXPECT_EQ(sampler_next, D + 12288);
    // The fixture does not clear this; the CSV test below expects 0 in its disp column.
    current_func = 0;
    scheduler_reset();
}

TEST_F(GcpTest, AggregatesByTheChosenColumn) {
    setenv("PSX_GCP_PERIOD", "4096", 1);
    gcp_sampler_init();
    CpuContext cpu{};
    // Gives the sampler the registers to read ra from, since gcp_sampler_init takes no context.
    set_guest_frame_counter(nullptr, &cpu);
    // 300 distinct return addresses, the first one heavier; functions alternate between two.
    for (uint32_t i = 0; i < 300; ++i) {
        cpu.gpr[31] = 0x80010000 + i * 4;
        current_entry_pc = i & 1 ? 0x80020000 : 0x80030000;
        cur_frame = i;
        gcp_sample_callback(i * 4096, i == 0 ? 50 : 1);
    }
    std::string reply = run("{\"cmd\":\"gcp_ring\",\"id\":7,\"key\":\"ra\",\"top\":1000}");
    EXPECT_EQ(json_error(reply), "");
    // 1,000 rows are asked for and 300 addresses exist, but the reply lists only 256.
    EXPECT_EQ(count_of(reply, "\"addr\":"), 256u);
    // The weights add up to 50 + 299 = 349, and 50 / 349 rounds to 0.1433.
    EXPECT_NE(reply.find("\"top\":[{\"addr\":\"0x80010000\",\"weight\":50,\"share\":0.1433}"), std::string::npos)
        << reply.substr(0, 400);
    EXPECT_NE(reply.find("\"rows\":300,\"weight\":349,\"drops\":0"), std::string::npos);
    // Both frame bounds are included: frames 100 to 199 are 100 samples of weight 1, half of them
    // odd and half even. With the key "x" the rows are grouped by current_entry_pc, giving two of
    // weight 50.
    reply = run("{\"cmd\":\"gcp_ring\",\"id\":7,\"key\":\"x\",\"frame_lo\":100,\"frame_hi\":199}");
    EXPECT_EQ(json_error(reply), "");
    EXPECT_NE(reply.find("\"key\":\"x\",\"rows\":100,\"weight\":100,"), std::string::npos);
    EXPECT_NE(reply.find("\"addr\":\"0x80020000\",\"weight\":50"), std::string::npos);
    EXPECT_NE(reply.find("\"addr\":\"0x80030000\",\"weight\":50"), std::string::npos);
    EXPECT_EQ(count_of(reply, "\"addr\":"), 2u);
    // The echoed key is escaped: a lone backslash and a control byte.
    reply = run("{\"cmd\":\"gcp_ring\",\"id\":7,\"key\":\"r\\x\x01\"}");
    EXPECT_EQ(json_error(reply), "") << reply;
    EXPECT_NE(reply.find("\"key\":\"r\\\\x\\u0001\""), std::string::npos) << reply;
    // Not reset by the fixture; the fn column of the next test has to read 0.
    current_entry_pc = 0;
}

TEST_F(GcpTest, CsvGoesOnlyToClientPathsInsideTheDiagnosticsFolder) {
    ScopedTempDir dir;
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Taken after the directory change, so client paths resolve in the scratch folder. It is taken
    // again at the end, after the way back, for later tests.
    debug_client_path_set_base_here();
    setenv("PSX_GCP_PERIOD", "4096", 1);
    gcp_sampler_init();
    cur_frame = 5;
    gcp_sample_callback(100, 2);
    std::string reply = run("{\"cmd\":\"gcp_ring\",\"id\":7,\"path\":\"profile.csv\"}");
    EXPECT_NE(reply.find(",\"rows\":1,\"weight\":2}"), std::string::npos) << reply;
    EXPECT_EQ(read_text(dir / "profile.csv"),
              "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp\n"
              "0,100,5,2,0,0,00000000,00000000,00000000,00000000,00000000\n");
    // An absolute path, a step up, and a step up hidden behind a folder: a/../../gcp_up.csv comes
    // out as ../gcp_up.csv.
    for (const char* bad : {"/tmp/gcp_abs.csv", "../gcp_up.csv", "a/../../gcp_up.csv"}) {
        const std::string request = std::string("{\"cmd\":\"gcp_ring\",\"id\":7,\"path\":\"") + bad + "\"}";
        EXPECT_EQ(run(request.c_str()),
                  std::string("{\"id\":7,\"ok\":false,\"error\":\"") + DEBUG_CLIENT_PATH_ERROR + "\"}\n")
            << bad;
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/gcp_abs.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "gcp_up.csv"));
    // This path stays inside the folder, so it is not refused like those above; it fails at the
    // open, because the folder it names does not exist.
    EXPECT_EQ(run("{\"cmd\":\"gcp_ring\",\"id\":7,\"path\":\"missing/x.csv\"}"),
              "{\"id\":7,\"ok\":false,\"error\":\"cannot open path\"}\n");
    std::filesystem::current_path(old_cwd);
    debug_client_path_set_base_here();
}

}  // namespace
