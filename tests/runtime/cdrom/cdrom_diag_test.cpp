// CD-ROM diagnostics: the trace ring, the command and sector histories, timing records and
// statistics, the snapshot and the sector dump.
#include <gtest/gtest.h>

#include <string>

#include "cdrom_testlib.h"
#include "guest_testlib.h"
#include "runtime/cdrom/cdrom.h"
#include "runtime/cdrom/cdrom_diag.h"
#include "runtime/cdrom/cdrom_dma.h"
#include "runtime/cdrom/cdrom_state.h"
#include "runtime/core/scheduler.h"
#include "runtime/devices/dma.h"

using V = std::vector<uint8_t>;

namespace {

// The value of "key": in a JSON body, or -1.
long long json_value(const std::string& body, const std::string& key) {
    // The opening quote and the colon belong to the search text, so a key that is the tail of a
    // longer one does not match.
    const std::string k = "\"" + key + "\":";
    const size_t at = body.find(k);
    if (at == std::string::npos) return -1;
    // Parsing stops at the first character that is not part of the number, so the comma after it
    // does no harm. A key whose value is an array makes stoll throw.
    return std::stoll(body.substr(at + k.size()));
}

std::string timing_body() {
    char buf[4096];
    const int32_t n = cdrom_timing_json(buf, sizeof buf);
    // Built from the returned length, so the text does not depend on a terminating zero.
    return std::string(buf, size_t(n));
}

// Reads n sectors from LBA 3, acknowledging each at once.
void read_sectors(int n) {
    cd_exchange(0x02, msf_of(3));
    cd_exchange(0x06);
    for (int i = 0; i < n; ++i) {
        // A failed ASSERT leaves only this helper: Pause is then not sent and the calling test
        // goes on.
        ASSERT_EQ(cd_next_response(), (V{1, 0x22})) << "sector " << i;
    }
    cd_exchange(0x09);
}

}  // namespace

TEST(CdromDiag, TraceRingKeepsTheNewestRecordsAndTheSequenceCountsOn) {
    cd_power_on();
    // A null pointer is accepted when only the running total is wanted. Later totals are compared
    // with this one, as power-on may itself leave records.
    const uint64_t start = cdrom_trace_ring(nullptr);
    // Must exceed CD_TRACE_RECORDS, or nothing would be overwritten and the check of the oldest
    // record would prove little.
    for (uint32_t i = 0; i < 70000; ++i) cdrom_trace_push('R', 0x1F801800, i, 1);
    const CdromTraceRecord* ring = nullptr;
    const uint64_t total = cdrom_trace_ring(&ring);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(total, start + 70000);
    // A record with sequence number s lies in slot s % CD_TRACE_RECORDS. The total is the next
    // number to be given, so the newest record is total - 1 and the ring holds the
    // CD_TRACE_RECORDS numbers up to it.
    const uint64_t newest = total - 1, oldest = total - CD_TRACE_RECORDS;
    EXPECT_EQ(ring[newest % CD_TRACE_RECORDS].seq, newest);
    EXPECT_EQ(ring[newest % CD_TRACE_RECORDS].val, 69999u);
    EXPECT_EQ(ring[oldest % CD_TRACE_RECORDS].seq, oldest) << "older records are overwritten";
    CdromSnapshot s;
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.seq, total);
    cd_status();   // a register read writes one more
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.seq, total + 1);
    cdrom_trace_clear();
    EXPECT_EQ(cdrom_trace_ring(&ring), 0u);
    // Clearing zeroes the records as well as the count, so stale sequence numbers do not survive
    // in the slots.
    EXPECT_EQ(ring[5].seq, 0u);
}

TEST(CdromDiag, TraceRecordCopiesTheController) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 10)));
    // Leaves Setmode's INT3 unacknowledged on purpose, so the record has an interrupt flag of 3
    // and one waiting response byte to copy.
    cd_command(0x0E, {0x80});
    const CdromTraceRecord* r = cdrom_trace_push('W', 0x1F801803, 0x1F, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 'W');
    EXPECT_EQ(r->addr, 0x1F801803u);
    EXPECT_EQ(r->irq_flag, 3);
    EXPECT_EQ(r->mode, 0x80);
    EXPECT_EQ(r->response_count, 1);
    EXPECT_EQ(r->stat, 0x02);
}

TEST(CdromDiag, CommandAndSectorHistoriesRecordWhatRan) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 10)));
    cd_command(0x19, {0x20});   // Test: version
    cd_command(0x01);          // written before the acknowledge: queued
    const CdromCommandRecord* cmds = nullptr;
    const uint64_t n = cdrom_command_history_ring(&cmds);
    // Exactly two entries, so power-on and the mount add none and the indexes below can start at
    // 0.
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(cmds[0].kind, 'C');
    EXPECT_EQ(cmds[0].cmd, 0x19);
    EXPECT_EQ(cmds[0].param_count, 1);
    EXPECT_EQ(cmds[0].params[0], 0x20);
    EXPECT_EQ(cmds[0].response_count, 4);
    EXPECT_EQ(cmds[0].response[0], 0x94);
    EXPECT_EQ(cmds[1].kind, 'Q');
    EXPECT_EQ(cmds[1].cmd, 0x01);
    // Taking Test's response acknowledges it and lets the queued GetStat run; the second call
    // takes GetStat's own response, so the read below starts with nothing pending.
    cd_next_response();
    cd_next_response();

    // Starts the history over so that slot 0 is the first sector of the read below.
    cdrom_sector_history_clear();
    read_sectors(2);
    const CdromSectorRecord* secs = nullptr;
    ASSERT_GE(cdrom_sector_history_ring(&secs), 2u);
    EXPECT_EQ(secs[0].lba, 3);
    EXPECT_EQ(secs[0].size, 2048);
    EXPECT_EQ(secs[0].data_delivered, 1);
    // The record keeps just the first 128 bytes of the 2048, enough to recognise the sector.
    EXPECT_EQ(secs[0].bytes_len, 128);
    const Bytes want = data_sector(3);
    EXPECT_EQ(Bytes(secs[0].bytes, secs[0].bytes + 128), Bytes(want.begin(), want.begin() + 128));
    EXPECT_EQ(secs[1].lba, 4);
}

TEST(CdromDiag, TimingWindowCountsTenSectorsAndRecordsAgeOut) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    // Reset after the mount, so the counts below come from the ten sectors and the one Pause of
    // read_sectors.
    cdrom_timing_reset();
    read_sectors(10);
    const std::string body = timing_body();
    EXPECT_EQ(json_value(body, "records"), 10);
    EXPECT_EQ(json_value(body, "dropped"), 0);
    EXPECT_EQ(json_value(body, "data_sectors"), 10);
    EXPECT_EQ(json_value(body, "stream_starts"), 1);
    EXPECT_EQ(json_value(body, "irq_armed"), 10);
    EXPECT_EQ(json_value(body, "intc_exposed"), 10);
    // The same 5,000 cycles between due and raised that the command tests measure.
    EXPECT_EQ(json_value(body, "exposure_delay_max"), 5000);
    EXPECT_EQ(json_value(body, "read_start_count"), 1);
    EXPECT_EQ(json_value(body, "pause_count"), 1);
    EXPECT_EQ(json_value(body, "dma_refills"), 0);
    // This read has one start and one pause, so the upper latency is the sum of those two.
    EXPECT_EQ(json_value(body, "latency_upper_cycles"),
              json_value(body, "read_start_cycles") + json_value(body, "pause_cycles"));

    // Every key, in order.
    static const char* keys[] = {
        "stream_starts", "records", "dropped", "data_sectors", "schedule_exact", "schedule_early", "schedule_late",
        "late_cycles_avg", "late_cycles_max", "late_bins", "irq_armed", "arm_delay_avg", "arm_delay_max",
        "intc_exposed", "exposure_delay_avg", "exposure_delay_max", "exposure_over_1x_sector", "pended", "lost",
        "dma_refills", "data_span_cycles", "window_cycles", "read_start_count", "read_start_cycles", "pause_count",
        "pause_cycles", "seek_count", "seek_cycles", "motor_count", "motor_cycles", "stop_count", "stop_cycles",
        "latency_upper_cycles"};
    // Each search starts where the last key was found, so a key that is present but out of order
    // fails too.
    size_t at = 0;
    for (const char* k : keys) {
        const size_t p = body.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    EXPECT_EQ(body.front(), '"') << "no braces";
    EXPECT_NE(body.find("\"late_bins\":["), std::string::npos);

    // Sequences age out after 4,096 newer records.
    for (int i = 0; i < 4100; ++i) cdrom_timing_open(1, 1, 0, i);
    const uint64_t total = cdrom_timing_total();
    CdromTimingEntry e;
    // Only the newest 4,096 can be fetched: total - 4096 is the oldest, and it was opened with i =
    // 4100 - 4096 = 4. The total itself has not been given out yet and is refused.
    EXPECT_EQ(cdrom_timing_record_get(total - 4097, &e), 0);
    EXPECT_EQ(cdrom_timing_record_get(total - 4096, &e), 1);
    EXPECT_EQ(e.lba, 4100 - 4096);
    EXPECT_EQ(cdrom_timing_record_get(total, &e), 0);
    EXPECT_EQ(cdrom_timing_record_get(CD_TIMING_NONE, &e), 0);
    EXPECT_EQ(cdrom_timing_record_get(total - 1, nullptr), 0);
    const std::string later = timing_body();
    // The count covers aged-out records as well: 10 + 4100 = 4110, of which 4110 - 4096 = 14 are
    // dropped.
    EXPECT_EQ(json_value(later, "records"), 4110);
    EXPECT_EQ(json_value(later, "dropped"), 14);
}

TEST(CdromDiag, SectorTakenDuringDmaCountsAsARefillNotAsAnArmedInterrupt) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    cd_exchange(0x02, msf_of(2));
    cd_exchange(0x06);
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    // Comes after the first sector's interrupt, so that only the sector arriving during the DMA is
    // counted.
    cdrom_timing_reset();
    start_cd_dma(CD_BUFFER);
    ASSERT_TRUE(dma_cdrom_pending());
    // One sector period at the default mode, enough for one more sector to fall due while the
    // transfer is still pending.
    cd_advance(451584);
    const std::string body = timing_body();
    EXPECT_EQ(json_value(body, "dma_refills"), 1);
    EXPECT_EQ(json_value(body, "irq_armed"), 0);
    EXPECT_EQ(json_value(body, "data_sectors"), 1);
    // Drops the unfinished transfer, which would otherwise still be pending for the tests that
    // follow.
    dma_reset();
}

TEST(CdromDiag, SnapshotAndSectorDumpDescribeTheLastSector) {
    TempDir dir;
    cd_power_on();
    ASSERT_TRUE(cd_mount(write_data_iso(dir, 40)));
    uint8_t buf[4096];
    CdromSectorDumpStatus st;
    // The status is filled in even when no bytes are copied, with LBA -1 standing for no sector.
    EXPECT_EQ(cdrom_sector_dump(0, 16, buf, &st), 0) << "no sector yet";
    EXPECT_EQ(st.lba, -1);
    cd_exchange(0x02, msf_of(6));
    cd_exchange(0x06);
    // The interrupt is left unacknowledged, so the snapshot below still sees flag 1 and the sector
    // available.
    ASSERT_NE(cd_wait_irq(), ~uint64_t(0));
    CdromSnapshot s;
    cdrom_debug_snapshot(&s);
    EXPECT_EQ(s.lba, 6);
    EXPECT_EQ(s.has_disc, 1);
    EXPECT_EQ(s.sector_size, 2048u);
    EXPECT_EQ(s.sector_available, 1);
    EXPECT_EQ(s.reading, 1);
    EXPECT_EQ(s.irq_flag, 1);
    EXPECT_EQ(s.active_divisor, 1);
    EXPECT_EQ(s.last_size, 2048);
    cdrom_debug_snapshot(nullptr);

    const Bytes want = data_sector(6);
    // Offset 2040 leaves 2048 - 2040 = 8 bytes, so the request for 100 is shortened and the return
    // value is the number copied. An offset of exactly 2048 gives 0.
    ASSERT_EQ(cdrom_sector_dump(2040, 100, buf, &st), 8) << "cut at the sector's size";
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes(want.begin() + 2040, want.end()));
    EXPECT_EQ(st.lba, 6);
    EXPECT_EQ(st.size, 2048);
    EXPECT_EQ(st.sector_available, 1);
    EXPECT_EQ(cdrom_sector_dump(2048, 10, buf, nullptr), 0);
    EXPECT_EQ(cdrom_sector_dump(-1, 10, buf, nullptr), 0);
    EXPECT_EQ(cdrom_sector_dump(0, 10, nullptr, nullptr), 0);
    cd_ack();
}
