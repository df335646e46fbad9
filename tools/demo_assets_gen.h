// The demo disc's assets, made on the host at build time: the textures, the font, the SPU
// ADPCM instrument waves and melody, the title picture as an MDEC stream, the CD-DA track.
// The file layouts are in guest/demo/assets.h; the encoders are exposed for the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Whole files, byte for byte as they go on the disc.
std::vector<uint8_t> demo_tex4_file();     // TEX4.TEX
std::vector<uint8_t> demo_tex8_file();     // TEX8.TEX
std::vector<uint8_t> demo_tex15_file();    // TEX15.TEX
std::vector<uint8_t> demo_tex15_stripes_file();   // TEX15.TEX of the example disc-file package
std::vector<uint8_t> demo_font_file();     // FONT.TEX
std::vector<uint8_t> demo_melody_file();   // MELODY.SPU
std::vector<uint8_t> demo_title_file();    // TITLE.MDC
std::vector<uint8_t> demo_cdda_pcm();      // the audio track: 16-bit LE stereo 44.1 kHz

// The built-in font: 8 rows per character 0x20..0x5F, bit 7 the leftmost pixel. Other
// characters get the blank glyph.
const uint8_t* demo_font_glyph(char c);

// ---- SPU ADPCM ----
// Encodes 28 samples into one 16-byte block after the history s1 (newest), s2; tries every
// filter (or only filter 0 when filter0_only: a block that must not depend on what came before
// it, such as a loop start) and shift, and keeps the closest. Writes the samples the SPU will
// decode into decoded (may be null) and leaves s1, s2 as the SPU's history after the block.
void adpcm_encode_block(const int16_t in[28], uint8_t flags, bool filter0_only, uint8_t out[16],
                        int16_t decoded[28], int16_t& s1, int16_t& s2);

// Encodes a whole wave, zero-padded to a multiple of 28 samples. Looping: the block at
// loop_block gets Loop Start (and filter 0), the last block End+Repeat. One-shot: the first
// block gets Loop Start, the last End+Mute.
std::vector<uint8_t> adpcm_encode_wave(const std::vector<int16_t>& pcm, bool looping, size_t loop_block);

// The instrument waves as PCM before encoding: 0 a looping tone (four whole cycles of A4 at
// 24640 Hz), 1 a plucked string (a decaying band-limited saw, A3 at 22050 Hz).
std::vector<int16_t> demo_wave_pcm(int wave);

// ---- MDEC ----
constexpr int DEMO_TITLE_W = 320;
constexpr int DEMO_TITLE_H = 240;

// The title picture before encoding: DEMO_TITLE_W x DEMO_TITLE_H, RGB 8 bits per channel.
std::vector<uint8_t> demo_title_rgb();

// The tables the game uploads: 64 luminance then 64 colour quantisation values in zig-zag
// order (MDEC(2)), and the 64-entry IDCT scale table (MDEC(3)).
void mdec_quant_tables(uint8_t out[128]);
void mdec_scale_table(int16_t out[64]);

// Encodes an RGB picture (w, h multiples of 16) into run-length coded macroblocks in column
// order (each column of macroblocks top to bottom, then the next column), quantised with
// the tables of mdec_quant_tables and the given scale (1..63). No padding at the end.
std::vector<uint16_t> mdec_encode(const uint8_t* rgb, int w, int h, int q_scale);
