// The SIO0 state blob. One field list, walked by the writer (or the size count) and by the
// reader, so the two can never disagree on the layout. A blob is read into a staging copy of the
// port, checked field by field, and only then made live: a refused blob changes nothing.
#include "runtime/devices/sio_state.h"

#include <cstdio>
#include <cstring>

#include "runtime/devices/memcard.h"
#include "runtime/devices/pad.h"
#include "runtime/devices/sio.h"

namespace {

// Each END_ value is the offset just past a part: 10 register bytes, then 28 for the pads (38),
// 437 for the cards (475), 58 for the timing (533) and the tails after that. They are written by
// hand, so a field added to or removed from a part moves every later value, and blobs already
// saved stop matching.
constexpr uint32_t END_REGISTERS = 10;
constexpr uint32_t END_PADS = 38;
constexpr uint32_t END_CARDS = 475;
constexpr uint32_t END_TIMING = 533;
constexpr uint32_t END_ACK_TAIL = 541;     // the oldest blob ends here
constexpr uint32_t END_MOTORS = 557;
constexpr uint32_t END_JOGCON = 561;
// Highest card state accepted on load, both for the three transactions and for the state in the
// last acknowledge record.
constexpr int32_t CARD_STATE_MAX = 22;

// Everything the blob carries, as one copy of the port.
struct SioStateImage {
    uint8_t tx, rx;
    uint16_t stat, mode, ctrl, baud;
    PadPort pads[2];
    uint8_t connected;
    PadProtocol proto;
    // The transaction in progress is kept apart from the two per-slot copies in txn, and the blob
    // carries all three.
    MemcardTransaction active;
    uint32_t active_slot;
    MemcardTransaction txn[2];
    SioPort port;
    uint32_t byte_seq;
};

// Takes the copy that both directions start from. When loading, PadPort or protocol members that
// the blob does not carry keep the live values copied here.
SioStateImage capture() {
    SioStateImage s{};
    s.tx = sio_tx;
    s.rx = sio_rx;
    s.stat = sio_stat;
    s.mode = sio_mode;
    s.ctrl = sio_ctrl;
    s.baud = sio_baud;
    s.pads[0] = pad_ports[0];
    s.pads[1] = pad_ports[1];
    s.connected = pad_connected_mask;
    s.proto = pad_proto;
    s.active = memcard_active;
    s.active_slot = memcard_active_slot;
    s.txn[0] = memcard_txn[0];
    s.txn[1] = memcard_txn[1];
    s.port = sio_port;
    s.byte_seq = sio_byte_seq();
    return s;
}

// Mirror of capture: a member added there must be added here too, or a load would parse it and
// then drop it. Nothing is checked at this point, so only an image that parse has accepted may be
// passed in.
void apply(const SioStateImage& s) {
    sio_tx = s.tx;
    sio_rx = s.rx;
    sio_stat = s.stat;
    sio_mode = s.mode;
    sio_ctrl = s.ctrl;
    sio_baud = s.baud;
    pad_ports[0] = s.pads[0];
    pad_ports[1] = s.pads[1];
    pad_connected_mask = s.connected;
    pad_proto = s.proto;
    memcard_active = s.active;
    memcard_active_slot = s.active_slot;
    memcard_txn[0] = s.txn[0];
    memcard_txn[1] = s.txn[1];
    sio_port = s.port;
    sio_set_byte_seq(s.byte_seq);
}

// Field access in one direction: Out copies fields into the cursor, In copies bytes into fields.
struct Out {
    // The cursor belongs to the caller, so several section writers can append to it one after
    // another.
    SioStateCursor* c;
    void raw(const void* p, size_t n) {
        // Failure sticks: after one field does not fit, later and smaller fields are not written
        // either, which would otherwise land at wrong offsets.
        if (c->failed) return;
        // With a null position nothing is copied and only count grows; sio_state_size uses this to
        // measure the blob.
        if (c->pos != nullptr) {
            if (size_t(c->end - c->pos) < n) {
                c->failed = true;
                return;
            }
            std::memcpy(c->pos, p, n);
            c->pos += n;
        }
        c->count += n;
    }
    // Writes the low byte first whatever the host order: 0x1234 as two bytes becomes 34 12. n may
    // be at most 4, the size of b.
    void le(uint32_t v, size_t n) {
        uint8_t b[4];
        for (size_t i = 0; i < n; ++i) b[i] = uint8_t(v >> (8 * i));
        raw(b, n);
    }
    void u8(const uint8_t& v) { raw(&v, 1); }
    void u16(const uint16_t& v) { le(v, 2); }
    void u32(const uint32_t& v) { le(v, 4); }
    void i32(const int32_t& v) { le(uint32_t(v), 4); }
    void bytes(const uint8_t* p, size_t n) { raw(p, n); }
};

// Reading counterpart of Out with the same method names, so one template serves both. The names
// must stay in step.
struct In {
    const uint8_t* pos;
    const uint8_t* end;
    bool failed = false;
    // A short read sets failed for good and leaves the destination untouched. The part functions
    // ignore the result, and parse looks at the flag once, at the end.
    bool take(void* p, size_t n) {
        if (failed || size_t(end - pos) < n) {
            failed = true;
            return false;
        }
        std::memcpy(p, pos, n);
        pos += n;
        return true;
    }
    uint32_t le(size_t n) {
        // Zeroed first, so that a failed take yields 0 instead of indeterminate bytes.
        uint8_t b[4] = {};
        take(b, n);
        uint32_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint32_t(b[i]) << (8 * i);
        return v;
    }
    void u8(uint8_t& v) { take(&v, 1); }
    void u16(uint16_t& v) { v = uint16_t(le(2)); }
    void u32(uint32_t& v) { v = le(4); }
    void i32(int32_t& v) { v = int32_t(le(4)); }
    void bytes(uint8_t* p, size_t n) { take(p, n); }
};

// The part templates take S as const when writing and mutable when reading. The order of the calls
// is the format itself, and going field by field keeps struct padding out of the blob.
template <typename Io, typename S>
void registers_part(Io& io, S& s) {
    io.u8(s.tx);
    io.u8(s.rx);
    io.u16(s.stat);
    io.u16(s.mode);
    io.u16(s.ctrl);
    io.u16(s.baud);
}

// The addressed port and the requested types have "none" encodings of their own in the blob.
struct PadWire {
    uint32_t slot;
    uint16_t requested[2];
};

template <typename Io, typename S>
void pads_part(Io& io, S& s, PadWire& w) {
    io.u8(s.pads[0].type);
    io.u8(s.pads[1].type);
    io.u8(s.connected);
    io.u32(s.proto.state);
    io.u32(w.slot);
    // The array size is part of the format: the other fields take 20 bytes, so reply must be 8
    // bytes long for this part to fill its 28.
    io.bytes(s.proto.reply, sizeof s.proto.reply);
    io.u8(s.proto.length);
    io.u8(s.proto.index);
    io.u8(s.proto.command);
    io.u8(s.pads[0].config_mode);
    io.u8(s.pads[1].config_mode);
    io.u16(w.requested[0]);
    io.u16(w.requested[1]);
}

// Leaves out the transaction's state, which the caller writes first, because the active
// transaction has its slot number between the state and these fields.
template <typename Io, typename T>
void sio_blob_card_txn(Io& io, T& t) {
    io.u8(t.command);
    io.u16(t.sector);
    io.u8(t.sector_msb);
    io.u8(t.sector_lsb);
    io.bytes(t.frame, sizeof t.frame);
    io.u32(t.byte_counter);
    io.u8(t.checksum);
    io.u8(t.flag);
}

// The active device travels as 32 bits although the port holds it in 8, hence the separate
// variable that the caller fills or checks.
template <typename Io, typename S>
void cards_part(Io& io, S& s, uint32_t& active_device) {
    io.i32(s.active.state);
    io.u32(s.active_slot);
    sio_blob_card_txn(io, s.active);
    for (auto& t : s.txn) {
        io.i32(t.state);
        sio_blob_card_txn(io, t);
    }
    io.u32(active_device);
}

// Fourteen 4-byte fields and two single bytes, 58 in all. The last_ack_ members of the port are
// not here; they follow in ack_tail.
template <typename Io, typename P>
void timing_part(Io& io, P& p) {
    io.u32(p.timing_active);
    io.u32(p.shift_active);
    io.u8(p.shift_byte);
    io.i32(p.shift_remaining);
    io.u32(p.tx_buffered);
    io.u8(p.buffered_byte);
    io.u32(p.shift_irq_latch);
    io.u32(p.buffered_irq_latch);
    io.u32(p.ack_active);
    io.i32(p.ack_remaining);
    io.u32(p.ack_irq_latch);
    io.u32(p.bus_owner);
    io.u32(p.bus_byte_index);
    io.u32(p.sio_irq_pending);
    io.i32(p.sio_irq_countdown);
    io.i32(p.ack_read_countdown);
}

template <typename Io, typename S>
void ack_tail(Io& io, S& s) {
    io.u8(s.port.last_ack_source);
    io.u8(s.port.last_ack_slot);
    io.u8(s.port.last_ack_delay);
    io.u8(s.port.last_ack_card_state);
    io.u32(s.byte_seq);
}

template <typename Io, typename S>
void motors_tail(Io& io, S& s) {
    io.bytes(s.pads[0].rumble_map, 6);
    io.bytes(s.pads[1].rumble_map, 6);
    io.u8(s.pads[0].small_motor);
    io.u8(s.pads[1].small_motor);
    io.u8(s.pads[0].large_motor);
    io.u8(s.pads[1].large_motor);
}

// prev stands in for the signed jog_prev members, which cross the blob as plain bytes: -1 is
// stored as 0xFF and cast back on load.
template <typename Io, typename S>
void jogcon_tail(Io& io, S& s, uint8_t prev[2]) {
    io.u8(prev[0]);
    io.u8(prev[1]);
    io.u8(s.pads[0].jog_force);
    io.u8(s.pads[1].jog_force);
}

template <typename Io, typename S>
void lock_tail(Io& io, S& s, uint8_t lock[2], uint8_t analog[2]) {
    (void)s;
    io.u8(lock[0]);
    io.u8(lock[1]);
    io.u8(analog[0]);
    io.u8(analog[1]);
}

// Turns the two "none" values into their blob form: a port of -1 becomes 0xFFFFFFFF and
// PAD_TYPE_NONE becomes 0xFFFF. parse does the reverse.
PadWire pad_wire(const SioStateImage& s) {
    PadWire w{};
    w.slot = uint32_t(s.proto.port);
    for (int i = 0; i < 2; ++i)
        w.requested[i] = s.pads[i].requested_type == PAD_TYPE_NONE ? uint16_t(0xFFFF) : s.pads[i].requested_type;
    return w;
}

void write_pads(Out& o, const SioStateImage& s) {
    PadWire w = pad_wire(s);
    pads_part(o, s, w);
}

void write_cards(Out& o, const SioStateImage& s) {
    uint32_t dev = s.port.active_device;
    cards_part(o, s, dev);
}

// A save always contains all the tails, so new blobs have the full length; the shorter lengths
// matter only when loading.
void write_tail(Out& o, const SioStateImage& s) {
    ack_tail(o, s);
    motors_tail(o, s);
    uint8_t prev[2] = {uint8_t(s.pads[0].jog_prev), uint8_t(s.pads[1].jog_prev)};
    jogcon_tail(o, s, prev);
    uint8_t lock[2] = {s.pads[0].mode_locked, s.pads[1].mode_locked};
    uint8_t analog[2] = {s.pads[0].last_analog_type, s.pads[1].last_analog_type};
    lock_tail(o, s, lock, analog);
}

void write_all(Out& o, const SioStateImage& s) {
    registers_part(o, s);
    write_pads(o, s);
    write_cards(o, s);
    timing_part(o, s.port);
    write_tail(o, s);
}

// Reason for the latest refusal, from a check or a load. A later success does not clear it, so
// read it only after a call has returned 0.
const char* last_error = "";

bool refuse(const char* why) {
    last_error = why;
    return false;
}

// The length is the only version mark a blob has: each accepted value is the end of one tail, and
// parse uses it to decide which tails to read. A new tail therefore needs a total length not used
// before.
bool accepted_length(size_t length) {
    return length == SIO_STATE_SIZE || length == END_JOGCON || length == END_MOTORS || length == END_ACK_TAIL;
}

// A byte counter equal to the frame size passes, as it can stand just past the last byte of a full
// frame.
bool card_txn_ok(const MemcardTransaction& t) {
    return t.state >= 0 && t.state <= CARD_STATE_MAX && t.byte_counter <= MEMCARD_FRAME_SIZE;
}

// Reads a blob into s (a copy of the live port) and checks every field a later step would
// trust as a state, an index or a count.
bool parse(const uint8_t* buffer, size_t length, SioStateImage& s) {
    if (buffer == nullptr) return refuse("no buffer");
    if (!accepted_length(length)) return refuse("the blob size is not one of 565, 561, 557 or 541 bytes");
    In in{buffer, buffer + length};
    registers_part(in, s);

    PadWire w{};
    pads_part(in, s, w);
    for (int i = 0; i < 2; ++i) {
        if (s.pads[i].type > PAD_NEGCON) return refuse("pad type out of range");
        // Tested at 16 bits before narrowing, so a value such as 0x0100 is refused and cannot turn
        // into type 0.
        if (w.requested[i] == 0xFFFF) s.pads[i].requested_type = PAD_TYPE_NONE;
        else if (w.requested[i] <= PAD_NEGCON) s.pads[i].requested_type = uint8_t(w.requested[i]);
        else return refuse("requested pad type out of range");
        s.pads[i].config_mode = s.pads[i].config_mode != 0 ? 1 : 0;
    }
    if (s.connected > 3) return refuse("connected-pad mask out of range");
    if (s.proto.state > 2) return refuse("pad protocol state out of range");
    // Any slot above 1 reads as "no port addressed", which covers the 0xFFFFFFFF that pad_wire
    // writes.
    s.proto.port = w.slot <= 1 ? int32_t(w.slot) : -1;
    // A reply length larger than the buffer does not refuse the blob; the pad exchange is dropped
    // back to state 0 and the rest still loads.
    if (s.proto.length > sizeof s.proto.reply) {
        s.proto.state = 0;
        s.proto.length = 0;
        s.proto.index = 0;
        s.proto.command = 0;
    }

    uint32_t dev = 0;
    cards_part(in, s, dev);
    if (!card_txn_ok(s.active) || !card_txn_ok(s.txn[0]) || !card_txn_ok(s.txn[1]))
        return refuse("card transaction state or byte counter out of range");
    if (s.active_slot > 1) return refuse("card slot out of range");
    // Checked while still 32 bits wide, because the cast below would turn 0x100 into a valid 0.
    if (dev > SIO_DEV_CARD) return refuse("active device out of range");
    s.port.active_device = uint8_t(dev);

    SioPort& p = s.port;
    timing_part(in, p);
    // These are stored as 32-bit words but act as booleans, so anything other than 0 or 1 is
    // refused.
    const uint32_t flags[] = {p.timing_active, p.shift_active, p.tx_buffered, p.shift_irq_latch,
                              p.buffered_irq_latch, p.ack_active, p.ack_irq_latch, p.sio_irq_pending};
    for (uint32_t f : flags)
        if (f > 1) return refuse("timing flag out of range");
    if (p.shift_remaining < 0 || p.shift_remaining > SIO_SHIFT_CYCLES) return refuse("shift countdown out of range");
    // The limit is 1258, the longer of the two acknowledge delays; the normal one is 170.
    if (p.ack_remaining < 0 || p.ack_remaining > SIO_PAD_SYNC_ACK_DELAY) return refuse("acknowledge countdown out of range");
    if (p.bus_owner > SIO_BUS_UNKNOWN) return refuse("bus owner out of range");
    if (p.sio_irq_countdown < 0) return refuse("access countdown out of range");
    if (p.ack_read_countdown < 0 || p.ack_read_countdown > SIO_ACK_READS) return refuse("status read countdown out of range");

    ack_tail(in, s);
    if (p.last_ack_source > 2 || p.last_ack_slot > 1 || p.last_ack_card_state > CARD_STATE_MAX)
        return refuse("last acknowledge record out of range");

    if (length >= END_MOTORS) {
        motors_tail(in, s);
    } else {
        // Blobs of 541 bytes predate the motor fields, so both pads get this default map and
        // stopped motors instead of keeping the live port's settings.
        static const uint8_t dualshock_map[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        for (PadPort& pad : s.pads) {
            std::memcpy(pad.rumble_map, dualshock_map, 6);
            pad.small_motor = 0;
            pad.large_motor = 0;
        }
    }
    // Stays zero for blobs without the JogCon tail, so jog_prev is reset to 0 below rather than
    // left at its live value.
    uint8_t prev[2] = {};
    if (length >= END_JOGCON) {
        jogcon_tail(in, s, prev);
        for (const PadPort& pad : s.pads)
            if (pad.jog_force > 15) return refuse("JogCon force out of range");
    } else {
        s.pads[0].jog_force = 0;
        s.pads[1].jog_force = 0;
    }
    s.pads[0].jog_prev = int8_t(prev[0]);
    s.pads[1].jog_prev = int8_t(prev[1]);
    if (length == SIO_STATE_SIZE) {
        uint8_t lock[2] = {}, analog[2] = {};
        lock_tail(in, s, lock, analog);
        for (int i = 0; i < 2; ++i) {
            s.pads[i].mode_locked = lock[i] != 0 ? 1 : 0;
            // Anything but PAD_JOGCON is taken as PAD_ANALOG, so the field never holds a third
            // value after a load.
            s.pads[i].last_analog_type = analog[i] == PAD_JOGCON ? PAD_JOGCON : PAD_ANALOG;
        }
    } else {
        for (PadPort& pad : s.pads) {
            pad.mode_locked = 0;
            // Older blobs do not record the last analog type, so it is derived from the pad type
            // loaded above.
            pad.last_analog_type = pad.type == PAD_JOGCON ? PAD_JOGCON : PAD_ANALOG;
        }
    }
    // Catches a part whose fields no longer add up to the END_ values: the reader would run short
    // or leave bytes over.
    if (in.failed || in.pos != in.end) return refuse("the blob does not match its layout");
    return true;
}

}  // namespace

void sio_blob_write_all(SioStateCursor* c) {
    Out o{c};
    write_all(o, capture());
}

void sio_blob_write_pads(SioStateCursor* c) {
    Out o{c};
    write_pads(o, capture());
}

void sio_blob_write_cards(SioStateCursor* c) {
    Out o{c};
    write_cards(o, capture());
}

// Reads the live port directly, since this part needs nothing else from the image.
void sio_blob_write_timing(SioStateCursor* c) {
    Out o{c};
    timing_part(o, sio_port);
}

// Measures by running the real writer without a buffer, so the result follows the field list and
// not the constants.
uint32_t sio_state_size() {
    SioStateCursor c{nullptr, nullptr, 0, false};
    sio_blob_write_all(&c);
    return uint32_t(c.count);
}

// The buffer must have room for SIO_STATE_SIZE bytes. If the fields need more than that, the write
// stops and 0 is returned with the buffer partly filled.
int sio_state_save(uint8_t* buffer) {
    if (buffer == nullptr) return 0;
    SioStateCursor c{buffer, buffer + SIO_STATE_SIZE, 0, false};
    sio_blob_write_all(&c);
    return c.failed ? 0 : 1;
}

// A dry run of the load: the parsed image is thrown away and the port stays as it was. Only the
// error text changes on refusal.
int sio_state_check(const uint8_t* buffer, size_t length) {
    SioStateImage s = capture();
    return parse(buffer, length, s) ? 1 : 0;
}

int sio_state_load(const uint8_t* buffer, size_t length) {
    SioStateImage s = capture();
    if (!parse(buffer, length, s)) {
        std::fprintf(stderr, "tanvelisk: SIO0 state refused: %s\n", last_error);
        return 0;
    }
    apply(s);
    return 1;
}

// Gives the ends of the four fixed parts and the full size. The ends of the tails in between (541,
// 557 and 561) are not reported.
void sio_state_layout(uint32_t out[5]) {
    if (out == nullptr) return;
    out[0] = END_REGISTERS;
    out[1] = END_PADS;
    out[2] = END_CARDS;
    out[3] = END_TIMING;
    out[4] = SIO_STATE_SIZE;
}

const char* sio_state_error() { return last_error; }
