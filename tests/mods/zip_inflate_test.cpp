#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mods/zip_inflate.h"
#include "zip_writer_testlib.h"

using namespace TanveliskV4;

namespace {

// Bits least significant first, Huffman codes most significant bit first, as deflate sends.
struct BitWriter {
    std::vector<uint8_t> bytes;
    unsigned used = 0;
    void put(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (used % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(1u << (used % 8));
            ++used;
        }
    }
    void code(uint32_t code, unsigned n) {
        for (unsigned i = n; i-- > 0;) put((code >> i) & 1, 1);
    }
    void align() { used = (used + 7) & ~7u; }
};

// Canonical codes for a list of lengths (RFC 1951 3.2.2).
std::vector<uint32_t> canonical(const std::vector<uint8_t>& lengths) {
    unsigned count[16] = {}, next[16] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    unsigned code = 0;
    for (int b = 1; b < 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = next[lengths[i]]++;
    return codes;
}

// Fixed code of a literal/length symbol.
void fixed_symbol(BitWriter& w, int sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}

// A dynamic block header: every code-length symbol gets length 5 (an incomplete set, and the
// same in any order), then
// the items (code-length symbol, extra value) as given.
const int kExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
void dynamic_header(BitWriter& w, bool final_block, int hlit, int hdist,
                    const std::vector<std::pair<int, uint32_t>>& items) {
    w.put(final_block, 1);
    w.put(2, 2);
    w.put(hlit - 257, 5);
    w.put(hdist - 1, 5);
    w.put(15, 4);
    for (int i = 0; i < 19; ++i) w.put(5, 3);
    const std::vector<uint32_t> codes = canonical(std::vector<uint8_t>(19, 5));
    for (const auto& [sym, extra] : items) {
        w.code(codes[sym], 5);
        w.put(extra, kExtraBits[sym]);
    }
}
// Items that write the lengths one by one (zeros as runs of 18 where long).
std::vector<std::pair<int, uint32_t>> length_items(const std::vector<uint8_t>& lengths) {
    std::vector<std::pair<int, uint32_t>> items;
    for (size_t i = 0; i < lengths.size();) {
        size_t run = 0;
        while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
        if (run >= 11) {
            items.push_back({18, uint32_t(run - 11)});
            i += run;
        } else {
            items.push_back({lengths[i], 0});
            ++i;
        }
    }
    return items;
}

bool inflate(const std::vector<uint8_t>& in, uint32_t declared, std::string* text = nullptr) {
    std::vector<uint8_t> out;
    const bool ok = zip_inflate(in.data(), in.size(), declared, out);
    if (ok) {
        EXPECT_EQ(out.size(), declared);
    }
    if (text) text->assign(out.begin(), out.end());
    return ok;
}

std::string mixed_data(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s;
    const char* words[] = {"texture ", "package ", "manifest ", "feature ", "\n", "0123456789"};
    while (s.size() < n) {
        switch (rng() % 4) {
        case 0: s += words[rng() % 6]; break;
        case 1: for (int i = 0; i < 64; ++i) s += char(rng()); break;
        case 2: s += std::string(rng() % 300, char('a' + rng() % 3)); break;
        default: if (s.size() > 40) s += s.substr(s.size() - 1 - rng() % 40, rng() % 30); break;
        }
    }
    s.resize(n);
    return s;
}

}  // namespace

TEST(ZipInflate, MatchesZlibAtEveryLevel) {
    const size_t sizes[] = {0, 1, 100, 70000, 400000};
    for (size_t n : sizes) {
        const std::string data = mixed_data(n, uint32_t(n));
        for (int level = 1; level <= 9; ++level) {
            const std::vector<uint8_t> packed = to_bytes(raw_deflate(data, level));
            std::string out;
            ASSERT_TRUE(inflate(packed, uint32_t(n), &out)) << "size " << n << " level " << level;
            EXPECT_TRUE(out == data) << "size " << n << " level " << level;
            // The declared size must be met exactly.
            EXPECT_FALSE(inflate(packed, uint32_t(n + 1))) << "size " << n << " level " << level;
            if (n > 0) {
                EXPECT_FALSE(inflate(packed, uint32_t(n - 1))) << "size " << n << " level " << level;
            }
        }
    }
}

TEST(ZipInflate, RefusesEveryTruncationAndIgnoresTrailingInput) {
    const std::string data = mixed_data(5000, 7);
    for (int level : {0, 1, 9}) {
        // Level 0 writes stored blocks.
        std::vector<uint8_t> packed = to_bytes(raw_deflate(data, level));
        for (size_t cut = 0; cut < packed.size(); ++cut) {
            const std::vector<uint8_t> part(packed.begin(), packed.begin() + cut);
            EXPECT_FALSE(inflate(part, 5000)) << "level " << level << " cut at " << cut;
        }
        packed.insert(packed.end(), {0xFF, 0xFF, 0x00, 0x12});
        std::string out;
        EXPECT_TRUE(inflate(packed, 5000, &out));
        EXPECT_TRUE(out == data);
    }
}

TEST(ZipInflate, BuildTableAcceptsIncompleteAndRefusesOverSubscribedSets) {
    struct Case { std::vector<uint8_t> lengths; bool ok; const char* what; };
    const Case cases[] = {
        {{1, 1}, true, "complete"},
        {{2, 2}, true, "incomplete"},
        {{0, 0, 7}, true, "one code"},
        {{1, 1, 1}, false, "over-subscribed"},
        {{1, 2, 2, 3}, false, "over-subscribed deeper"},
        {{}, false, "no lengths"},
        {{0, 0, 0}, false, "all zero"},
        {{16, 1}, false, "length above 15"},
        {std::vector<uint8_t>(289, 9), false, "more than 288 lengths"},
    };
    for (const Case& c : cases) {
        InflateTable t;
        EXPECT_EQ(inflate_build_table(c.lengths.data(), c.lengths.size(), t), c.ok) << c.what;
    }
}

TEST(ZipInflate, IncompleteCodeDecodesAndItsGapsFail) {
    // Literal/length code: 'A' and end of block, two codes of length 2 (half the code space).
    // Distance code: one code of length 1.
    std::vector<uint8_t> lengths(258, 0);
    lengths[65] = 2;
    lengths[256] = 2;
    lengths[257] = 1;
    const std::vector<uint32_t> codes = canonical(std::vector<uint8_t>(lengths.begin(), lengths.begin() + 257));
    auto stream = [&](bool gap) {
        BitWriter w;
        dynamic_header(w, true, 257, 1, length_items(lengths));
        w.code(codes[65], 2);
        w.code(codes[65], 2);
        if (gap) w.code(3, 2);   // 11: no code has this pattern
        w.code(codes[256], 2);
        return w.bytes;
    };
    std::string out;
    EXPECT_TRUE(inflate(stream(false), 2, &out));
    EXPECT_EQ(out, "AA");
    EXPECT_FALSE(inflate(stream(true), 2));
}

TEST(ZipInflate, RefusesMalformedStreams) {
    struct Case { const char* what; std::vector<uint8_t> stream; uint32_t declared; bool ok; };
    std::vector<Case> cases;
    auto fixed = [](std::initializer_list<int> literals, int length_sym, int dist_sym, uint32_t dist_extra,
                    int dist_extra_bits) {
        BitWriter w;
        w.put(1, 1);
        w.put(1, 2);
        for (int l : literals) fixed_symbol(w, l);
        if (length_sym >= 0) {
            fixed_symbol(w, length_sym);
            if (dist_sym >= 0) {
                w.code(uint32_t(dist_sym), 5);
                w.put(dist_extra, dist_extra_bits);
            }
        }
        fixed_symbol(w, 256);
        return w.bytes;
    };
    cases.push_back({"copy from distance 1", fixed({'A'}, 257, 0, 0, 0), 4, true});
    cases.push_back({"distance beyond the output", fixed({'A'}, 257, 1, 0, 0), 4, false});
    cases.push_back({"distance symbol 30", fixed({'A'}, 257, 30, 0, 0), 4, false});
    cases.push_back({"distance symbol 31", fixed({'A'}, 257, 31, 0, 0), 4, false});
    cases.push_back({"length symbol 285 (258 bytes)", fixed({'A'}, 285, 0, 0, 0), 259, true});
    cases.push_back({"literal/length symbol 286", fixed({'A'}, 286, -1, 0, 0), 1, false});
    cases.push_back({"literal/length symbol 287", fixed({'A'}, 287, -1, 0, 0), 1, false});
    cases.push_back({"copy past the declared size", fixed({'A'}, 257, 0, 0, 0), 3, false});
    cases.push_back({"literal past the declared size", fixed({'A', 'B'}, -1, -1, 0, 0), 1, false});
    {
        BitWriter w;
        w.put(1, 1);
        w.put(3, 2);
        w.put(0, 13);
        cases.push_back({"block type 3", w.bytes, 0, false});
    }
    auto stored = [](uint16_t len, uint16_t nlen, const std::string& data) {
        BitWriter w;
        w.put(1, 1);
        w.put(0, 2);
        w.align();
        w.put(len, 16);
        w.put(nlen, 16);
        for (char c : data) w.put(uint8_t(c), 8);
        return w.bytes;
    };
    cases.push_back({"stored block", stored(3, 0xFFFC, "abc"), 3, true});
    cases.push_back({"stored length complement mismatch", stored(3, 0xFFFD, "abc"), 3, false});
    cases.push_back({"stored block past the declared size", stored(3, 0xFFFC, "abc"), 2, false});
    cases.push_back({"stored block longer than the input", stored(4, 0xFFFB, "abc"), 4, false});
    {
        BitWriter w;
        dynamic_header(w, true, 257, 1, {{16, 0}});
        cases.push_back({"repeat with no previous length", w.bytes, 0, false});
    }
    {
        BitWriter w;
        std::vector<std::pair<int, uint32_t>> items = {{18, 127}, {18, 127}, {18, 127}};   // 414 > 258
        dynamic_header(w, true, 257, 1, items);
        cases.push_back({"zero run past the end of the lengths", w.bytes, 0, false});
    }
    {
        // 288 literal/length lengths and 32 distance lengths are taken as read; symbols 286,
        // 287 and distance 30, 31 have codes but are never decoded here.
        std::vector<uint8_t> lengths(320, 0);
        for (int s : {65, 256, 286, 287}) lengths[s] = 2;
        for (int s : {288 + 0, 288 + 30, 288 + 31}) lengths[s] = 2;
        const std::vector<uint32_t> codes = canonical(std::vector<uint8_t>(lengths.begin(), lengths.begin() + 288));
        BitWriter w;
        dynamic_header(w, true, 288, 32, length_items(lengths));
        w.code(codes[65], 2);
        w.code(codes[256], 2);
        cases.push_back({"unused symbols beyond the ranges", w.bytes, 1, true});
        BitWriter bad;
        dynamic_header(bad, true, 288, 32, length_items(lengths));
        bad.code(codes[65], 2);
        bad.code(codes[286], 2);
        cases.push_back({"dynamic symbol 286 decoded", bad.bytes, 1, false});
    }
    {
        // Over-subscribed literal/length lengths: three codes of length 1.
        std::vector<uint8_t> lengths(258, 0);
        lengths[0] = lengths[65] = lengths[256] = 1;
        lengths[257] = 1;
        BitWriter w;
        dynamic_header(w, true, 257, 1, length_items(lengths));
        w.put(0, 8);
        cases.push_back({"over-subscribed literal code", w.bytes, 1, false});
    }
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(inflate(c.stream, c.declared, &out), c.ok) << c.what;
        if (c.ok && std::string(c.what) == "copy from distance 1") {
            EXPECT_EQ(out, "AAAA");
        }
    }
}
