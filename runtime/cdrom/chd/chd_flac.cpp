// FLAC frames of the CHD "flac" and "cdfl" codecs, decoded with libFLAC. The hunk holds bare
// frames without the stream marker or STREAMINFO; every frame header carries its own block size,
// sample rate and sample size, so the decoder goes straight to the frames.
#include <FLAC/stream_decoder.h>

#include <cstring>

#include "runtime/cdrom/chd/chd_codecs.h"

// Turns one hunk of bare FLAC frames into interleaved 16-bit stereo bytes. chd_flac_decode points
// a ChdFlacState at the source and destination, starts libFLAC and steps it until the destination
// is full; libFLAC pulls input through on_read and hands each decoded frame to on_write. The
// cursors src_pos and dest_pos, together with fault, are what the callbacks leave behind for the
// decode loop to judge. The state outlives the call, so one decoder serves hunk after hunk until
// chd_flac_state_free.
struct ChdFlacState {
    FLAC__StreamDecoder* decoder = nullptr;
    // The hunk being decoded.
    const uint8_t* src = nullptr;
    uint32_t       src_len = 0;
    uint32_t       src_pos = 0;
    uint8_t*       dest = nullptr;
    uint32_t       dest_len = 0;
    uint32_t       dest_pos = 0;
    bool           big_endian = false;
    const char*    fault = nullptr;
};

namespace {

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                      void* user) {
    ChdFlacState* s = static_cast<ChdFlacState*>(user);
    // src_pos never passes src_len, because each read is cut to what remains, so the subtraction
    // cannot wrap.
    size_t n = s->src_len - s->src_pos;
    if (n > *bytes) n = *bytes;
    if (n == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    std::memcpy(buffer, s->src + s->src_pos, n);
    s->src_pos += uint32_t(n);
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC reads ahead of the frame it decodes. It takes this offset and subtracts its unused bytes
// to give the decode position, which becomes *consumed.
FLAC__StreamDecoderTellStatus on_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
    *offset = static_cast<ChdFlacState*>(user)->src_pos;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* user) {
    ChdFlacState* s = static_cast<ChdFlacState*>(user);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        s->fault = "FLAC frame is not 16-bit stereo";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const uint32_t samples = frame->header.blocksize;
    // The product is formed in 64 bits so that it cannot wrap. A block of 1152 samples needs 4608
    // bytes and is refused whole if fewer remain.
    if (uint64_t(samples) * 4 > s->dest_len - s->dest_pos) {
        s->fault = "FLAC frames hold more samples than the hunk";
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    uint8_t* out = s->dest + s->dest_pos;
    const FLAC__int32* left = buffer[0];
    const FLAC__int32* right = buffer[1];
    // The byte order is chosen once per frame, so each loop is a plain interleave.
    if (s->big_endian) {
        for (uint32_t i = 0; i < samples; ++i, out += 4) {
            // The conversion keeps the low 16 bits, so -2 becomes 0xFFFE and is stored as FF FE
            // here or as FE FF in the little-endian loop.
            const uint16_t l = uint16_t(left[i]), r = uint16_t(right[i]);
            out[0] = uint8_t(l >> 8);
            out[1] = uint8_t(l);
            out[2] = uint8_t(r >> 8);
            out[3] = uint8_t(r);
        }
    } else {
        for (uint32_t i = 0; i < samples; ++i, out += 4) {
            const uint16_t l = uint16_t(left[i]), r = uint16_t(right[i]);
            out[0] = uint8_t(l);
            out[1] = uint8_t(l >> 8);
            out[2] = uint8_t(r);
            out[3] = uint8_t(r >> 8);
        }
    }
    s->dest_pos += samples * 4;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
    ChdFlacState* s = static_cast<ChdFlacState*>(user);
    // The first fault is kept, so later errors do not hide the cause. Setting it does not stop
    // libFLAC; the decode loop tests it after each step.
    if (!s->fault) s->fault = "FLAC data is corrupt";
}

bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

}  // namespace

bool chd_flac_decode(ChdFlacState** state, const uint8_t* src, uint32_t src_len, uint8_t* dest,
                     uint32_t dest_len, bool big_endian, uint32_t* consumed, std::string* error) {
    if (!*state) *state = new ChdFlacState;
    ChdFlacState* s = *state;
    if (!s->decoder && !(s->decoder = FLAC__stream_decoder_new())) return fail(error, "FLAC decoder could not start");
    s->src = src;
    s->src_len = src_len;
    s->src_pos = 0;
    s->dest = dest;
    s->dest_len = dest_len;
    s->dest_pos = 0;
    s->big_endian = big_endian;
    s->fault = nullptr;
    if (FLAC__stream_decoder_init_stream(s->decoder, on_read, nullptr, on_tell, nullptr, nullptr, on_write,
                                         nullptr, on_error, s) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return fail(error, "FLAC decoder could not start");
    bool ok = true;
    while (s->dest_pos < s->dest_len) {
        if (!FLAC__stream_decoder_process_single(s->decoder) || s->fault) {
            ok = false;
            break;
        }
        const FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(s->decoder);
        // Running out of input is not marked as a failure here: the comparison of dest_pos with
        // dest_len below tells a full hunk from a short one.
        if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
    }
    FLAC__uint64 pos = 0;
    if (ok && s->dest_pos == s->dest_len && FLAC__stream_decoder_get_decode_position(s->decoder, &pos))
        *consumed = uint32_t(pos);
    else
        ok = false;
    const char* fault = s->fault;
    const bool short_data = s->dest_pos != s->dest_len;
    // Both outcomes pass through here, because libFLAC refuses to initialise a decoder that has
    // not been finished, and the next hunk reuses this one.
    FLAC__stream_decoder_finish(s->decoder);
    if (!ok) return fail(error, fault ? fault : short_data ? "FLAC data is short" : "FLAC data is corrupt");
    return true;
}

void chd_flac_state_free(ChdFlacState* state) {
    if (!state) return;
    if (state->decoder) FLAC__stream_decoder_delete(state->decoder);
    delete state;
}
