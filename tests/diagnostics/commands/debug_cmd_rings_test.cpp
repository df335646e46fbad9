// Ring selections of the PGXP debug commands over rings filled here: frame, pass and rectangle
// filters, the newest-first selection printed oldest first, and the shadow walk.
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/commands/debug_cmd_gpu.h"
#include "diagnostics/commands/debug_commands.h"
#include "diagnostics/server/debug_reply.h"
#include "runtime/gte/pgxp.h"
#include "runtime/gte/pgxp_gpu.h"

namespace {

std::string run(DebugCommandHandler handler, const char* request) {
    reply_begin();
    handler(7, request);
    reply_end();
    std::string text(reply_data(), reply_length());
    reply_release();   // the next test finds no reply
    return text;
}

// The "seq" values of a reply, in order.
std::string seqs(const std::string& reply) {
    std::string out;
    for (size_t at = reply.find("\"seq\":"); at != std::string::npos; at = reply.find("\"seq\":", at + 1))
        out += (out.empty() ? "" : " ") + reply.substr(at + 6, reply.find(',', at) - at - 6);
    return out;
}

TEST(DebugCommandRings, TriangleRingSelectsNewestFirstAndPrintsOldestFirst) {
    pgxp_seam_reset();
    const uint64_t base = pgxp_tri_ring_view(nullptr, nullptr);
    struct Tri {
        uint32_t frame;
        int x, y;   // first vertex, screen pixels; the others far away
    };
    const Tri tris[] = {{9001, 5, 5}, {9002, 100, 100}, {9002, 5, 5}, {9003, 5, 5}, {9002, 300, 10}};
    for (const Tri& t : tris) {
        PgxpTriRecord r{};
        r.frame = t.frame;
        r.source = 0x80012340;
        r.opcode = 0x30;
        r.x[0] = t.x << 16;
        r.y[0] = t.y << 16;
        r.x[1] = r.x[2] = 2000 << 16;
        r.y[1] = r.y[2] = 2000 << 16;
        pgxp_tri_ring_push(r);
    }
    auto seq_list = [base](std::initializer_list<int> k) {
        std::string out;
        for (int i : k) out += (out.empty() ? "" : " ") + std::to_string(base + uint64_t(i));
        return out;
    };
    EXPECT_EQ(seqs(run(cmd_pgxp_tri_ring, "{\"frame\":9002}")), seq_list({1, 2, 4}));
    EXPECT_EQ(seqs(run(cmd_pgxp_tri_ring, "{\"frame\":9002,\"count\":2}")), seq_list({2, 4}));
    // The rectangle applies only when "x0" is named; a vertex inside it selects the triangle.
    EXPECT_EQ(seqs(run(cmd_pgxp_tri_ring, "{\"frame\":9002,\"x0\":0,\"x1\":200,\"y0\":0,\"y1\":200}")),
              seq_list({1, 2}));
    EXPECT_EQ(seqs(run(cmd_pgxp_tri_ring, "{\"frame\":9002,\"x1\":10,\"y1\":10}")), seq_list({1, 2, 4}));
    EXPECT_EQ(seqs(run(cmd_pgxp_tri_ring, "{\"frame\":9002,\"pass\":1}")), "");
    // One triangle in full: the vertex as [byte, word, x, y, x16, y16, byte, u16].
    const std::string one = run(cmd_pgxp_tri_ring, "{\"frame\":9003}");
    EXPECT_EQ(one, "{\"id\":7,\"ok\":true,\"total\":" + std::to_string(base + 5) +
                       ",\"count\":1,\"tris\":[{\"seq\":" + std::to_string(base + 3) +
                       ",\"f\":9003,\"a\":\"0x80012340\",\"op\":\"0x30\",\"pass\":0,\"v\":[[0,\"0x00000000\",5,5,"
                       "327680,327680,0,0],[0,\"0x00000000\",2000,2000,131072000,131072000,0,0],[0,\"0x00000000\","
                       "2000,2000,131072000,131072000,0,0]]}]}\n");
}

TEST(DebugCommandRings, MissRingStoreRingAndShadowOnceTheEngineIsArmed) {
    pgxp_seam_reset();
    pgxp_enable(1);
    int32_t x = 0, y = 0, z = 0;
    for (uint32_t a : {0x80100000u, 0x80100004u, 0x80100008u}) pgxp_lookup_word(a, 0x00100010, &x, &y, &z);
    const std::string misses = run(cmd_pgxp_miss_ring, "{\"count\":2}");
    EXPECT_NE(misses.find("\"addr\":\"0x80100004\",\"packet\":\"0x00100010\",\"shadow\":\"0x00000000\",\"flags\":0,"
                          "\"live\":0,\"reason\":\"untracked\"},{"),
              std::string::npos)
        << misses;
    EXPECT_NE(misses.find("\"addr\":\"0x80100008\""), std::string::npos) << misses;
    EXPECT_EQ(misses.find("\"addr\":\"0x80100000\""), std::string::npos) << misses;
    const std::string none = run(cmd_pgxp_miss_ring, "{\"count\":0}");
    EXPECT_EQ(none.substr(none.size() - 14), "\"entries\":[]}\n") << none;

    // Armed: the store ring exists and answers with its head instead of the error.
    const std::string stores = run(cmd_pgxp_store_ring, "{\"addr_lo\":\"80100000\",\"addr_hi\":\"80100000\"}");
    EXPECT_NE(stores.find("\"ok\":true"), std::string::npos) << stores;
    EXPECT_NE(stores.find("\"count\":0,\"stores\":[]}"), std::string::npos) << stores;

    // Memory shadow slots step by 4 bytes.
    const std::string shadow = run(cmd_pgxp_shadow, "{\"space\":\"mem\",\"addr\":\"80100000\",\"count\":3}");
    EXPECT_NE(shadow.find("{\"key\":\"0x80100000\""), std::string::npos) << shadow;
    EXPECT_NE(shadow.find("{\"key\":\"0x80100008\""), std::string::npos) << shadow;
    EXPECT_EQ(shadow.find("{\"key\":\"0x8010000C\""), std::string::npos) << shadow;
    pgxp_seam_reset();
}

}  // namespace
