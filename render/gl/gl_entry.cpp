/*
 * Looks up each name of GL_ENTRY_POINTS through gl_proc_resolver and stores the pointer in its
 * gl_fn field, so a GL context must be current first.
 */
#include "render/gl/gl_entry.h"

#include "platform/sdl_gl.h"

GlEntryPoints gl_fn{};
GlProcResolver gl_proc_resolver = sdl_gl_get_proc_address;

namespace {

struct EntrySlot {
    const char* name;
    void** field;
    bool required;
};

#define GL_ENTRY_SLOT(n, req) {"gl" #n, reinterpret_cast<void**>(&gl_fn.n), req != 0},
const EntrySlot slots[] = {GL_ENTRY_POINTS(GL_ENTRY_SLOT)};
#undef GL_ENTRY_SLOT

static_assert(sizeof(slots) / sizeof(slots[0]) == GL_ENTRY_COUNT);
static_assert(sizeof(GlEntryPoints) == GL_ENTRY_COUNT * sizeof(void*));

}  // namespace

bool gl_load_entry_points() {
    bool complete = true;
    for (const EntrySlot& s : slots) {
        *s.field = gl_proc_resolver(s.name);
        // A missing optional entry stays null and does not fail the load.
        if (s.required && *s.field == nullptr) complete = false;
    }
    return complete;
}

const char* gl_entry_name(int index) {
    // A negative index gives null too.
    return index >= 0 && index < GL_ENTRY_COUNT ? slots[index].name : nullptr;
}
