// The row table of the batch being gathered: at internal scale 1 each triangle is drawn as one
// primitive over its rows (gl_runs.h), and the values of every row (its span and what the
// software rasterizer interpolates along it) are written here by the CPU, four 32-bit words a
// record. A batch flush uploads the table into a buffer texture on GL_ROW_TABLE_UNIT, where the
// drawing programs read a pixel's row by its position; the next batch starts an empty table.
// Only one batch holds vertices at a time, so the table belongs to that one.
#pragma once
#include <cstdint>

constexpr int GL_ROW_TABLE_RECORDS = 1 << 15;
constexpr int GL_ROW_TABLE_UNIT = 3;

struct GlRowTable {
    int32_t word[GL_ROW_TABLE_RECORDS][4];
    int32_t count;
};
extern GlRowTable gl_row_table;

// Room for n more records.
bool gl_row_table_fits(int n);
// n records at the end of the table (the caller checked the room); *base gets the first's index.
int32_t (*gl_row_table_add(int n, int32_t* base))[4];
// Uploads the records and binds the buffer texture on its unit (the active unit is left 0).
void gl_row_table_bind();
void gl_row_table_clear();
// The float's bits as a table word, as the programs take them back with intBitsToFloat.
int32_t gl_row_word(float f);
