/*
 * Answers debug commands about memory-card transfers, serial-port interrupts, the interrupt mask
 * and the BIOS event table. The ring commands fetch a ring with its write position, work out how
 * many of the newest entries to show and print them from oldest to newest. Where there is a
 * filter, it applies after that choice, so fewer entries may appear than the header's count. Some
 * replies are built in a ReplyBuffer, others are sent as a series of reply_printf calls that
 * together form one JSON object; an error reply must therefore come before the first piece.
 */
#include "diagnostics/commands/debug_cmd_card.h"

#include <algorithm>
#include <cstdio>

#include "diagnostics/commands/debug_cmd_util.h"
#include "diagnostics/server/debug_instruments.h"
#include "diagnostics/diag_context.h"
#include "runtime/trace/memcard_capture.h"
#include "runtime/trace/memcard_read_summary.h"
#include "runtime/core/bus.h"
#include "runtime/core/cpu_context.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/io_dispatch.h"
#include "runtime/core/memory_map.h"
#include "runtime/devices/memcard.h"
#include "runtime/devices/sio.h"

namespace {

// One transaction over several lines: its header, the sent and the received bytes one per line.
void print_transaction(const CardTxnEntry& t, bool live) {
    // Serves closed transactions and the open one alike; live tells them apart. It prints no
    // separator, so the caller has to write the comma between two transactions.
    reply_printf("{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
                 "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
                 "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
                 t.txn_seq, unsigned(t.slot), unsigned(t.cmd), unsigned(t.sector), unsigned(t.bytes), unsigned(t.acks),
                 t.start_byte_seq, t.end_byte_seq, t.start_func, t.end_func, card_txn_reason_name(t.end_reason),
                 unsigned(t.terminal_state), live ? "true" : "false");
    // At most 256 bytes per direction are listed, while the "bytes" field above shows the full
    // count: a transaction of 300 bytes reports 300 and lists 256.
    const unsigned m = std::min<unsigned>(t.bytes, 256);
    auto bytes = [m](const uint8_t* b) {
        for (unsigned i = 0; i < m; ++i) {
            if (i) reply_printf(",");
            reply_printf("\"0x%02X\"", unsigned(b[i]));
        }
    };
    bytes(t.tx);
    reply_printf("],\"rx\":[");
    bytes(t.rx);
    reply_printf("]}");
}

// Any value other than 1 or 2 prints as "unknown", so a new source needs a branch here to be told
// apart.
const char* sio_source_name(uint8_t src) { return src == 1 ? "card" : (src == 2 ? "pad" : "unknown"); }

// Like print_transaction, it leaves commas to its callers, which both filter entries and count
// those really printed.
void print_sio_irq(const SioIrqEntry& e) {
    reply_printf("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                 "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                 "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                 e.seq, sio_source_name(e.src), unsigned(e.slot), unsigned(e.delay), e.byte_seq, uint32_t(e.mc_state),
                 e.active_device, unsigned(e.ctrl), e.func, e.counter_7514, e.i_stat_before, e.i_stat_after);
}

const char* handoff_kind_name(uint8_t kind) {
    static const char* const names[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    // kind is the index into the table, so the order of the names matters. Kind 0 and kinds from 6
    // up print as "?"; a new name also needs the limit raised.
    return kind < 6 ? names[kind] : "?";
}

uint32_t bus_word(uint32_t address) {
    uint32_t v = 0;
    // Puts the word together from single bytes, lowest address first, so it works at any alignment
    // and on any host byte order: bytes 78 56 34 12 give 0x12345678.
    for (uint32_t i = 0; i < 4; ++i) v |= uint32_t(bus_read8(address + i)) << (8 * i);
    return v;
}

}  // namespace

void cmd_card_trace_dump(int32_t id, const char* request) {
    const int count = std::min(json_get_int(request, "count", 200), 65536);
    char text[32];
    const bool filtered = json_get_field(request, "addr_lo", text, sizeof text) != nullptr ||
                          json_get_field(request, "addr_hi", text, sizeof text) != nullptr;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}\n", id, 0ull,
                 count, filtered ? 1 : 0);
}

void cmd_card_txn_dump(int32_t id, const char* request) {
    // The upper limit keeps n within the ring, so the loop below cannot meet the same slot twice.
    const int count = clamp_int(json_get_int(request, "count", 16), 1, int(CARD_TXN_RING_SIZE));
    const int slot = json_get_int(request, "slot", -1);
    const CardTxnEntry* ring = nullptr;
    uint32_t head = 0;
    int open = 0;
    const uint32_t closed = card_txn_ring(&ring, &head, &open);
    const CardTxnEntry* live = card_txn_open();
    // closed counts the finished transactions only; the open one is fetched separately and comes
    // on top. A null ring gives no closed entries.
    const uint32_t n = ring ? std::min<uint32_t>(closed, uint32_t(count)) : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
                 id, closed, live ? "true" : "false", slot, int(n));
    int emitted = 0;
    auto emit = [&](const CardTxnEntry& t, bool is_live) {
        // The filter runs on the entries already chosen, so 16 requested for one slot may give 5.
        // A negative slot lets both slots through.
        if (slot >= 0 && t.slot != slot) return;
        if (emitted++) reply_printf(",");
        print_transaction(t, is_live);
    };
    // head is the slot after the newest entry. The unsigned subtraction may wrap and the mask
    // brings it back, which needs a ring size that is a power of two: in a ring of 64, head 2 and
    // n 5 read slots 61, 62, 63, 0, 1.
    for (uint32_t k = 0; k < n; ++k) emit(ring[(head - n + k) & (CARD_TXN_RING_SIZE - 1)], false);
    // The open transaction goes last, as the newest, and is not part of "count"; "emitted"
    // includes it and can thus be one higher than count.
    if (live) emit(*live, true);
    reply_printf("],\"emitted\":%d}\n", emitted);
}

void cmd_card_read_summary(int32_t id, const char*) {
    const CardReadSummaryEntry* entries = nullptr;
    const uint32_t count = memcard_read_summary_get(&entries);
    ReplyBuffer out(16 * 1024);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count,
                  int(CARD_READ_SUMMARY_MAX));
    // Stops while at least 513 bytes of the 16 KB are free, enough for one more entry and the
    // closing text. With a null pointer the list stays empty whatever the count says.
    for (uint32_t i = 0; entries && i < count && out.text.length <= 15871; ++i) {
        const CardReadSummaryEntry& e = entries[i];
        // Two digits for each of the 16 data bytes plus the terminator. Each snprintf writes two
        // digits and a terminator, and the next one overwrites that terminator, so the string is
        // complete only after the last pass.
        char peek[33];
        for (int k = 0; k < 16; ++k) std::snprintf(peek + 2 * k, 3, "%02X", unsigned(e.data[k]));
        report_append(out.text,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":"
                      "\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\","
                      "\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                      i ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cyc, unsigned(e.slot),
                      unsigned(e.cmd), unsigned(e.sector), unsigned(e.checksum), unsigned(e.data_idx), e.current_func,
                      e.last_store_pc, e.dest_ram, peek);
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_card_read_summary_reset(int32_t id, const char*) {
    memcard_read_summary_reset();
    reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_card_data_writes(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 256), 1, int(CARD_WRITE_RING_SIZE));
    const CardDataWriteEntry* ring = nullptr;
    uint64_t total = 0;
    uint32_t cursor = 0;
    const uint32_t held = memcard_write_ring_get(&ring, &total, &cursor);
    // avail reports what the ring holds, count what this reply sets out to show.
    const uint32_t n = ring ? std::min(uint32_t(count), held) : 0;
    ReplyBuffer out(64 * 1024);
    if (!out.ok()) return reply_error(id, "oom");
    report_append(out.text, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id,
                  (unsigned long long)total, held, int(n));
    // Entries run from oldest to newest, so when the buffer fills up it is the newest ones that
    // are missing, although the header still gives n. At 150 characters an entry about 430 fit
    // below the limit of 65,024; ask for fewer to be sure of the latest writes.
    for (uint32_t k = 0; k < n && out.text.length < 65024; ++k) {
        // Adding the ring size before the remainder makes up for cursor - n falling below zero:
        // cursor 2 and n 5 start three slots before the end of the ring. This holds because count,
        // and with it n, is at most the ring size.
        const CardDataWriteEntry& e = ring[(cursor - n + k + CARD_WRITE_RING_SIZE) % CARD_WRITE_RING_SIZE];
        report_append(out.text,
                      "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                      "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                      k ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cyc, e.addr, e.value,
                      unsigned(e.width), unsigned(e.mc_state), unsigned(e.mc_idx), unsigned(e.slot), e.store_pc,
                      e.func);
    }
    report_append(out.text, "]}");
    out.send();
}

void cmd_card_data_writes_reset(int32_t id, const char*) {
    memcard_write_ring_reset();
    reply_printf("{\"id\":%d,\"ok\":true}\n", id);
}

void cmd_sio_irq_dump(int32_t id, const char* request) {
    const int count = clamp_int(json_get_int(request, "count", 64), 1, int(SIO_IRQ_TRACE_SIZE));
    const int src = json_get_int(request, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_irq_ring(&ring, &head);
    // total keeps counting after the ring has filled, so the ring size is needed as a third limit.
    const uint32_t n = ring ? std::min({uint32_t(count), total, SIO_IRQ_TRACE_SIZE}) : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id, total, int(n),
                 src);
    int emitted = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const SioIrqEntry& e = ring[(head - n + k) & (SIO_IRQ_TRACE_SIZE - 1)];
        // Skipped entries still use up the requested count; "emitted" at the end gives the number
        // that passed.
        if (src >= 0 && e.src != src) continue;
        if (emitted++) reply_printf(",");
        print_sio_irq(e);
    }
    reply_printf("],\"emitted\":%d}\n", emitted);
}

void cmd_sio_irq_window(int32_t id, const char* request) {
    const int byte_seq = json_get_int(request, "byte_seq", -1);
    // A missing field and a negative number get the same answer, since -1 is the default.
    if (byte_seq < 0) return reply_error(id, "missing byte_seq");
    const int before = std::max(json_get_int(request, "before", 8), 0);
    const int after = std::max(json_get_int(request, "after", 16), 0);
    const int src = json_get_int(request, "src", -1);
    const SioIrqEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_irq_ring(&ring, &head);
    // The whole ring is searched, not just its newest part, because entries are chosen by byte_seq
    // and not by their place. Interrupts already overwritten cannot be found, so an empty list
    // does not prove that none happened.
    const uint32_t available = ring ? std::min(total, SIO_IRQ_TRACE_SIZE) : 0;
    // Both ends belong to the window: byte_seq 100 with the defaults covers 92 to 116. Near the
    // start it is cut at 0, so byte_seq 5 with before 8 begins at 0 instead of wrapping. 64 bits
    // keep the upper end from overflowing.
    const uint64_t lo = before < byte_seq ? uint64_t(byte_seq - before) : 0;
    const uint64_t hi = uint64_t(byte_seq) + uint64_t(after);
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
                 id, total, available, byte_seq, src);
    int emitted = 0;
    for (uint32_t k = 0; k < available; ++k) {
        const SioIrqEntry& e = ring[(head - available + k) & (SIO_IRQ_TRACE_SIZE - 1)];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.src != src)) continue;
        if (emitted++) reply_printf(",");
        print_sio_irq(e);
    }
    reply_printf("],\"emitted\":%d}\n", emitted);
}

void cmd_evcb_snapshot(int32_t id, const char*) {
    // The registers come from this context, so without one there is no reply to build; the check
    // has to come before the first piece is sent.
    const CpuContext* cpu = diag_registered_cpu();
    if (!cpu) return reply_error(id, "no cpu ptr");
    // The table's address and its size in bytes are read from guest memory on each call, so the
    // reply follows the guest if it moves the table.
    const uint32_t base = bus_word(0x120);
    const uint32_t size = bus_word(0x124);
    const uint32_t counter = bus_word(0x7514);
    const uint32_t flag_755a = bus_read8(0x755A);
    const uint32_t flag_75c0 = bus_word(0x75C0);
    // An entry takes 28 bytes, so a size of 448 gives 16 entries. The limit of 32 keeps the reply
    // short when the size word holds garbage, for example before the guest has set it up.
    const uint32_t entries = std::min<uint32_t>(size / 28, 32);
    reply_printf("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    // seq and fn_entry_seq print as the largest 64-bit value and the tag is fixed. a0, a1 and v0
    // are registers 4, 5 and 2 as they stand when the command runs.
    reply_printf("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
                 "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
                 "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
                 ~0ull, ~0ull, "entry", base, size, entries, cpu->gpr[4], cpu->gpr[5], cpu->gpr[2], counter, flag_755a,
                 flag_75c0, uint32_t(cur_frame));
    // The entries are read straight from guest_ram, so the address must first become an offset.
    // The mask drops the segment bits: 0xA000E028 becomes 0xE028, as long as ram_mirror_mask keeps
    // those low bits.
    const uint32_t table = base & ram_mirror_mask & 0x7FFFFF;
    for (uint32_t i = 0; size >= 28 && i < entries; ++i) {
        uint32_t w[5] = {};
        // Computed in 64 bits so that neither the offset nor the end test below can wrap.
        const uint64_t at = uint64_t(table) + 28ull * i;
        // The whole 28-byte entry must lie inside RAM, though only its first five words are read.
        // An entry outside prints as zeros instead of being dropped, so the list keeps the length
        // given by entry_count.
        if (at + 28 <= guest_ram_size)
            for (int k = 0; k < 5; ++k) w[k] = mem_read_le32(guest_ram + at + 4 * k);
        if (i) reply_printf(",");
        reply_printf("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
                     "\"fhandler\":\"0x%08X\"}",
                     i, w[0], w[1], w[2], w[3], w[4]);
    }
    reply_printf("]}");
    reply_printf("}\n");
}

void cmd_evcb_walk_dump(int32_t id, const char*) {
    if (!diag_ring(RING_EVCB_WALK).data) return reply_error(id, "evcb ring not allocated");
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,"
                 "\"snapshots\":[",
                 id, 0ull, 0ull, 0ull, 0);
    reply_printf("]}\n");
}

void cmd_evcb_walk_stats(int32_t id, const char*) {
    reply_printf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
                 "\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                 id, 0ull, 0ull, 0ull, 0ull, 0, int(diag_ring(RING_EVCB_WALK).entries), 32);
}

void cmd_imask_trace(int32_t id, const char* request) {
    const int count = json_get_int(request, "count", 64);
    const bool only_b7c = json_get_int(request, "only_b7c", 0) != 0;
    uint32_t position = 0;
    uint64_t total = 0;
    const ImaskTraceEntry* ring = imask_trace_entries(&position, &total);
    // An empty trace gives 0; otherwise at least one entry is shown, even for a count of zero or
    // less. With 10 records, count 64 gives 10 and count -5 gives 1. Taking the minimum in 64 bits
    // first keeps a large total from overflowing the int.
    const uint32_t n = total > 0 ? uint32_t(clamp_int(int(std::min<uint64_t>(uint64_t(std::max(count, 0)), total)), 1,
                                                      int(IMASK_TRACE_SIZE)))
                                 : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                 int(imask_bit7_sets()), int(imask_bit7_clears()), int(total), int(n));
    int printed = 0;
    for (uint32_t k = 0; k < n; ++k) {
        // position is the slot after the newest entry; as in the other masked rings, the size must
        // be a power of two.
        const ImaskTraceEntry& e = ring[(position - n + k) & (IMASK_TRACE_SIZE - 1)];
        // Applied after the newest n were picked, so "count" may be higher than the number of
        // entries listed.
        if (only_b7c && !e.bit7_cleared) continue;
        if (printed++) reply_printf(",");
        reply_printf("{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,"
                     "\"b7c\":%d,\"exc\":%d}",
                     e.old_mask, e.new_mask, e.current_func, e.last_store_pc, int(e.width), int(e.bit7_set),
                     int(e.bit7_cleared), int(e.in_exception));
    }
    reply_printf("]}\n");
}

void cmd_card_handoff(int32_t id, const char* request) {
    const int count = json_get_int(request, "count", 64);
    uint32_t head = 0, total = 0;
    const CardHandoffEntry* ring = card_handoff_ring(&head, &total);
    // Here a count of zero or less gives an empty list, unlike cmd_imask_trace, which shows one
    // entry.
    const uint32_t n = count > 0 ? std::min({uint32_t(count), total, CARD_HANDOFF_SIZE}) : 0;
    reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id, card_handoff_armed(),
                 int(total), int(n));
    for (uint32_t k = 0; k < n; ++k) {
        // The size is added before n is taken away, so with n at most the ring size the sum cannot
        // fall below zero, and the remainder works for any ring size.
        const CardHandoffEntry& e = ring[(head + CARD_HANDOFF_SIZE - n + k) % CARD_HANDOFF_SIZE];
        if (k) reply_printf(",");
        // The record keeps the mask after the change, the interrupt status and the port's control
        // word; it has no store PC or card state of its own, so those print as 0.
        reply_printf("{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                     "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
                     handoff_kind_name(e.kind), unsigned(e.value), e.new_mask, 0u, e.func, unsigned(e.ctrl),
                     e.i_stat & 0xFFFF, 0u, (unsigned long long)e.cycle);
    }
    reply_printf("]}\n");
}
