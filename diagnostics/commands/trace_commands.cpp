// "parity_ctl", "parity_dump", "devtrace_ctl" and "devtrace_dump". The dumps copy the window of
// held records first, then format into a 12 MiB buffer that keeps a margin, so a cut dump is
// still valid JSON.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "diagnostics/server/debug_reply.h"
#include "runtime/trace/devtrace.h"
#include "diagnostics/commands/measure_commands.h"
#include "runtime/trace/parity_trace.h"

namespace {

constexpr size_t DUMP_BUFFER = 0xC00000;

// The "reset" and "arm" fields both controls take: reset first, then arm 0 or 1.
void apply_ctl(const char* request, void (*reset)(), void (*enable)(int)) {
    if (json_get_int(request, "reset", 0) != 0) reset();
    // A missing arm field leaves the arming as it is, so a control request with neither field
    // changes nothing and just reads the status.
    const int arm = json_get_int(request, "arm", -1);
    if (arm == 0 || arm == 1) enable(arm);
}

void reply_error(int32_t id, const char* error) { reply_printf("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, error); }

// A growing text in a fixed buffer.
struct DumpText {
    // A failed allocation leaves data null instead of throwing. Callers must test it before the
    // first add, which writes through the pointer unchecked.
    std::unique_ptr<char[]> data{new (std::nothrow) char[DUMP_BUFFER]};
    size_t used = 0;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(data.get() + used, DUMP_BUFFER - used, format, args);
        va_end(args);
        // vsnprintf returns the length the full text needs, not what was stored. With 10 bytes of
        // room and a 25-character text, used grows by 9 and stays on the terminator. One byte of
        // room is therefore always left, and later adds on a full buffer change nothing.
        if (n > 0) used += size_t(n) < DUMP_BUFFER - used ? size_t(n) : DUMP_BUFFER - used - 1;
    }
};

// Only dispatch records can match, so a record of another kind always ends a run. Fields left out
// of the test, such as seq, cycle and pc, may differ within a run.
bool same_state(const ParityTraceRecord& a, const ParityTraceRecord& b) {
    return a.kind == PARITY_DISPATCH && b.kind == PARITY_DISPATCH && a.epc == b.epc && a.state == b.state &&
           std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

void add_parity_record(DumpText& t, bool first, const ParityTraceRecord& r, uint32_t reps) {
    // Addresses and words are printed as quoted hex because JSON has no hex numbers. The number of
    // conversions must stay in step with the six-element arrays.
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
          "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
          "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
          "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
          "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
          first ? "" : ",", static_cast<unsigned long long>(r.seq), r.frame, static_cast<unsigned long long>(r.cycle),
          reps, parity_kind_name(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target, r.w[0], r.w[1],
          r.w[2], r.w[3], r.w[4], r.w[5], r.wwpc[0], r.wwpc[1], r.wwpc[2], r.wwpc[3], r.wwpc[4], r.wwpc[5],
          static_cast<unsigned long long>(r.wwcy[0]), static_cast<unsigned long long>(r.wwcy[1]),
          static_cast<unsigned long long>(r.wwcy[2]), static_cast<unsigned long long>(r.wwcy[3]),
          static_cast<unsigned long long>(r.wwcy[4]), static_cast<unsigned long long>(r.wwcy[5]), r.wwf[0], r.wwf[1],
          r.wwf[2], r.wwf[3], r.wwf[4], r.wwf[5], r.wwt[0], r.wwt[1], r.wwt[2], r.wwt[3], r.wwt[4], r.wwt[5]);
}

// These wrappers have exactly the void (*)(int) type that apply_ctl takes, since a function
// pointer does not convert to one with another signature.
void parity_enable_cb(int flag) { parity_enable(flag); }
void devtrace_enable_cb(int flag) { devtrace_enable(flag); }

}  // namespace

void cmd_parity_ctl(int32_t id, const char* request) {
    // The control is applied before the reply is built, so the client sees the state after its own
    // change.
    apply_ctl(request, parity_reset, parity_enable_cb);
    reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, parity_armed() ? 1 : 0,
                 parity_frozen() ? 1 : 0, static_cast<unsigned long long>(parity_total()));
}

void cmd_parity_dump(int32_t id, const char* request) {
    int count = json_get_int(request, "count", int(PARITY_CAPACITY));
    // The count becomes an array size below, where a negative value would turn into a huge size_t.
    if (count < 2) count = 1;
    if (count > int(PARITY_CAPACITY)) count = int(PARITY_CAPACITY);
    const bool transitions = json_get_int(request, "transitions", 0) != 0;
    std::unique_ptr<ParityTraceRecord[]> copy(new (std::nothrow) ParityTraceRecord[size_t(count)]);
    DumpText t;
    if (!copy || !t.data) return reply_error(id, "oom");
    // n counts the copied records before any merging, while "emitted" counts the printed objects.
    // Ten records holding one run of four give a count of 10 and 7 emitted.
    const uint32_t n = parity_copy_window(copy.get(), uint32_t(count));
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(parity_total()), parity_armed() ? 1 : 0, parity_frozen() ? 1 : 0, n);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t reps = 1;
        if (transitions) {
            // A run of dispatches with the same watched state is printed once, as its last record.
            while (i + 1 < n && same_state(copy[i], copy[i + 1])) {
                // This moves the outer index, so i ends on the last record of the run and the loop
                // goes on after it. Three equal dispatches followed by a different one print the
                // third with reps 3, then the other with reps 1.
                ++i;
                ++reps;
            }
        }
        // The longest record and the closing text must together fit in these 2048 bytes. If the
        // record format grows, check the margin too.
        if (t.used > DUMP_BUFFER - 2048) break;
        add_parity_record(t, emitted == 0, copy[i], reps);
        ++emitted;
    }
    t.add("],\"emitted\":%u}", emitted);
    reply_append(t.data.get());
}

void cmd_devtrace_ctl(int32_t id, const char* request) {
    apply_ctl(request, devtrace_reset, devtrace_enable_cb);
    reply_printf("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, devtrace_enabled() ? 1 : 0,
                 static_cast<unsigned long long>(devtrace_total()));
}

void cmd_devtrace_dump(int32_t id, const char* request) {
    int count = json_get_int(request, "count", 65536);
    // The count limits the copy, before the cycle and source filters run. If 100 records are
    // copied and 3 pass, the reply says count 100 and emitted 3.
    if (count < 1) count = 1;
    if (count > int(DEVTRACE_CAPACITY)) count = int(DEVTRACE_CAPACITY);
    char field[32];
    // The cycle limits are read as text because they are 64-bit and json_get_int yields an int.
    // Base 0 accepts both "256" and "0x100"; text that is not a number gives 0.
    const uint64_t cyc_lo = json_get_field(request, "cyc_lo", field, sizeof field) ? std::strtoull(field, nullptr, 0) : 0;
    const uint64_t cyc_hi =
        json_get_field(request, "cyc_hi", field, sizeof field) ? std::strtoull(field, nullptr, 0) : UINT64_MAX;
    const int src = json_get_int(request, "src", -1);
    std::unique_ptr<DeviceEventRecord[]> copy(new (std::nothrow) DeviceEventRecord[size_t(count)]);
    DumpText t;
    if (!copy || !t.data) return reply_error(id, "oom");
    const uint32_t n = devtrace_copy_window(copy.get(), uint32_t(count));
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          static_cast<unsigned long long>(devtrace_total()), devtrace_enabled() ? 1 : 0, n);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const DeviceEventRecord& r = copy[i];
        // The lower limit is included and the upper is not: 100 and 200 select cycles 100 to 199.
        // Adjacent windows therefore share no event. A negative src accepts every source.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi || (src >= 0 && r.source != uint32_t(src))) continue;
        if (t.used > DUMP_BUFFER - 256) break;
        // The comma depends on emitted and not on i, since the filter may skip the first records.
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
              emitted ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
              r.frame, r.source, devtrace_source_name(r.source), r.detail);
        ++emitted;
    }
    // Written after a full pass and after an early break alike, so the array and object are closed
    // either way.
    t.add("],\"emitted\":%u}", emitted);
    reply_append(t.data.get());
}
