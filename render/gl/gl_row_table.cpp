// The row table of the batch being gathered (gl_row_table.h).
#include "render/gl/gl_row_table.h"

#include <epoxy/gl.h>

#include <cstring>

#include "render/gl/gl_entry.h"
#include "render/gl/gl_state.h"

GlRowTable gl_row_table{};

// A table filled exactly to its end is allowed: with 32760 records in it, 8 more fit and 9 do not.
bool gl_row_table_fits(int n) { return gl_row_table.count + n <= GL_ROW_TABLE_RECORDS; }

// The records count as used at once but still hold an earlier batch's words, since clearing only
// resets the count; the caller has to write all n of them.
int32_t (*gl_row_table_add(int n, int32_t* base))[4] {
    GlRowTable& t = gl_row_table;
    *base = t.count;
    t.count += n;
    return t.word + *base;
}

void gl_row_table_bind() {
    GlRendererState& s = gl_state;
    GlRowTable& t = gl_row_table;
    if (t.count == 0) return;
    // The buffer and texture names are made on the first bind with records and reused from then
    // on.
    if (s.row_buffer == 0) {
        gl_fn.GenBuffers(1, &s.row_buffer);
        glGenTextures(1, &s.row_texture);
    }
    gl_fn.BindBuffer(GL_TEXTURE_BUFFER, s.row_buffer);
    const size_t bytes = size_t(t.count) * sizeof(t.word[0]);
    gl_fn.BufferData(GL_TEXTURE_BUFFER, GLsizeiptr(bytes), t.word, GL_STREAM_DRAW);
    gl_fn.ActiveTexture(GL_TEXTURE0 + GL_ROW_TABLE_UNIT);
    glBindTexture(GL_TEXTURE_BUFFER, s.row_texture);
    // With this format one texel is one record, its four words read as integers without
    // conversion.
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32I, s.row_buffer);
    gl_fn.ActiveTexture(GL_TEXTURE0);
    gl_fn.BindBuffer(GL_TEXTURE_BUFFER, 0);
}

void gl_row_table_clear() { gl_row_table.count = 0; }

// Copying the bytes keeps the exact bit pattern, 1.0f giving 0x3F800000, where a cast would round
// to an integer.
int32_t gl_row_word(float f) {
    int32_t w;
    std::memcpy(&w, &f, sizeof w);
    return w;
}
