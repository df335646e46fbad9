// Texture-correction grid and its ring pool of vertex records.
#include "runtime/gte/texcorr.h"

#include <cstring>
#include <initializer_list>

#include "platform/big_block.h"
#include "runtime/core/host_frame.h"
#include "runtime/gte/gte_rtps.h"

using namespace gte;

TexcorrSeamAnswers texcorr_seam = {nullptr};
void texcorr_seam_reset() { texcorr_seam = TexcorrSeamAnswers{nullptr}; }

namespace {

struct Cell {   // 12 bytes
    uint32_t first, second;
    uint32_t stamp;   // ((frame + 1) & 0x7FFFFFFF) << 1, bit 0: a third vertex arrived that frame
};
struct PoolRecord {   // 28 bytes
    uint32_t seq, hash, site;
    int32_t cx, cy, cz, h;
};
static_assert(sizeof(Cell) == 12 && sizeof(PoolRecord) == 28, "grid layouts");

constexpr uint32_t CELLS = 0x400000;
constexpr uint32_t POOL = 0x20000;
constexpr size_t GRID_BYTES = size_t(CELLS) * sizeof(Cell);
constexpr size_t POOL_BYTES = size_t(POOL) * sizeof(PoolRecord);

Cell* grid = nullptr;
PoolRecord* pool = nullptr;
uint32_t sequence = 0;

bool cell_of(uint32_t word, uint32_t* index) {
    const int32_t x = int16_t(word & 0xFFFF), y = int16_t(word >> 16);
    if (x < -1024 || x > 1023 || y < -1024 || y > 1023) return false;
    *index = uint32_t(y + 1024) * 2048u + uint32_t(x + 1024);
    return true;
}

const PoolRecord* alive(uint32_t seq) {
    if (seq == 0) return nullptr;
    const PoolRecord& p = pool[seq & (POOL - 1)];
    return p.seq == seq ? &p : nullptr;
}

bool same_vertex(const PoolRecord& a, const PoolRecord& b) {
    auto near = [](int32_t u, int32_t v) { return int64_t(u) - v <= 2 && int64_t(v) - u <= 2; };
    return near(a.cx, b.cx) && near(a.cy, b.cy) && near(a.cz, b.cz);
}

uint32_t fnv1a(const uint8_t* bytes, size_t n) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x01000193u;
    return h;
}

void free_grid() {
    big_block_release(grid, GRID_BYTES);
    big_block_release(pool, POOL_BYTES);
    grid = nullptr;
    pool = nullptr;
}

}  // namespace

bool texcorr_grid_enabled() { return grid != nullptr; }

void texcorr_grid_enable(bool on) {
    if (!on) {
        free_grid();
        return;
    }
    if (grid) return;
    grid = static_cast<Cell*>(big_block_reserve(GRID_BYTES));
    pool = static_cast<PoolRecord*>(big_block_reserve(POOL_BYTES));
    if (!grid || !pool) free_grid();
}

void texcorr_record_vertex(const GteRegs& r, uint32_t word, uint32_t site, int n) {
    uint32_t index;
    if (!grid || !cell_of(word, &index)) return;
    const int32_t v[3] = {vec(r, n, 0), vec(r, n, 1), vec(r, n, 2)};
    uint8_t bytes[16];
    const uint32_t words[4] = {site, uint32_t(v[0]) & 0xFFFF, uint32_t(v[1]) & 0xFFFF, uint32_t(v[2]) & 0xFFFF};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = uint8_t(words[i] >> (8 * b));
    uint32_t hash = fnv1a(bytes, sizeof bytes);
    if (hash == 0) hash = 1;
    if (++sequence == 0) sequence = 1;
    const uint32_t seq = sequence;
    PoolRecord& p = pool[seq & (POOL - 1)];
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        int64_t sum = int64_t(int32_t(r.c[5 + i])) * 4096;
        for (int k = 0; k < 3; ++k) sum += int64_t(mat(r, 0, i * 3 + k)) * v[k];
        c[i] = int32_t(sum >> 12);
    }
    const uint32_t hreg = r.c[26] & 0xFFFF;
    p = PoolRecord{seq, hash, site, c[0], c[1], c[2], hreg == 0 ? 0 : int32_t(gte_fov_distance(hreg))};

    Cell& cell = grid[index];
    const uint32_t f = uint32_t(cur_frame + 1) & 0x7FFFFFFFu;
    if ((cell.stamp >> 1) != f) {
        cell = Cell{seq, 0, f << 1};
        return;
    }
    if (const PoolRecord* a = alive(cell.first); a && same_vertex(*a, p)) {
        if (hash < a->hash) cell.first = seq;
        return;
    }
    if (cell.second == 0) {
        cell.second = seq;
        return;
    }
    const PoolRecord* b = alive(cell.second);
    if (!b || !same_vertex(*b, p)) {
        cell.stamp |= 1;
        return;
    }
    if (hash < b->hash) cell.second = seq;
}

int32_t texcorr_grid_lookup_vertices(uint32_t word, TexcorrVertex* out) {
    uint32_t index;
    if (!grid || !cell_of(word, &index)) return 0;
    const Cell& cell = grid[index];
    if (cell.first == 0 || (cell.stamp & 1)) return 0;
    if (((uint32_t(cur_frame) - (cell.stamp >> 1) + 1) & 0x7FFFFFFFu) > 4) return 0;
    int32_t n = 0;
    for (uint32_t seq : {cell.first, cell.second}) {
        if (const PoolRecord* p = alive(seq)) out[n++] = TexcorrVertex{p->hash, p->site, p->cx, p->cy, p->cz, p->h};
    }
    return n;
}

int32_t texcorr_grid_lookup(uint32_t word, TexcorrRecord* out) {
    if (texcorr_seam.lookup) return texcorr_seam.lookup(word, out);
    TexcorrVertex v[2];
    const int32_t n = texcorr_grid_lookup_vertices(word, v);
    for (int32_t i = 0; i < n; ++i)
        out[i] = TexcorrRecord{float(v[i].cx), float(v[i].cy), float(v[i].cz), v[i].site, v[i].h, v[i].hash};
    return n;
}

void texcorr_reset() {
    free_grid();
    sequence = 0;
}
