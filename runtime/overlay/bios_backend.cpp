/*
 * Keeps a fixed table of backend pointers and one active pointer, and forwards guest runs to the
 * active backend's slots. Registration and lookups seed the table first, so the build's own
 * backends take the lowest indexes and win any first-match search. Activation is a separate step
 * that also refreshes the global descriptor copy, and until it happens the run functions do
 * nothing.
 */
#include "runtime/overlay/bios_backend.h"

#include <cstring>

BiosBackendDescriptor psx_bios_image;

namespace {

// Holds pointers and owns nothing, so a registered record and its descriptor must stay alive while
// they are listed or active.
struct Registry {
    const BiosBackend* backends[BIOS_BACKEND_MAX];
    uint32_t count;
    bool seeded;
    // Need not be one of the listed backends, since activation checks completeness but not
    // membership.
    const BiosBackend* active;
};

Registry reg;

bool backend_complete(const BiosBackend* b) {
    return b != nullptr && b->descriptor != nullptr && b->dispatch != nullptr && b->call != nullptr;
}

// Duplicates are recognised by address, before the capacity test: with eight entries held,
// registering one of them again still gives 1, while a ninth gives 0.
int append(const BiosBackend* backend) {
    if (!backend_complete(backend)) return 0;
    for (uint32_t i = 0; i < reg.count; ++i)
        if (reg.backends[i] == backend) return 1;
    if (reg.count >= BIOS_BACKEND_MAX) return 0;
    reg.backends[reg.count++] = backend;
    return 1;
}

void seed() {
    if (reg.seeded) return;
    // Raised before the list is fetched, so a registry call made meanwhile would not seed a second
    // time.
    reg.seeded = true;
    uint32_t n = 0;
    const BiosBackend* const* list = bios_builtin_backends(&n);
    for (uint32_t i = 0; i < n; ++i)
        if (list[i] != nullptr) append(list[i]);
}

}  // namespace

int bios_backend_register(const BiosBackend* backend) {
    seed();
    return append(backend);
}

uint32_t bios_backend_count() {
    seed();
    return reg.count;
}

const BiosBackend* bios_backend_at(uint32_t i) {
    seed();
    return i < reg.count ? reg.backends[i] : nullptr;
}

const BiosBackend* bios_backend_first_with_code() {
    seed();
    // The descriptor needs no null test here because append admits complete records only.
    for (uint32_t i = 0; i < reg.count; ++i)
        if (reg.backends[i]->descriptor->bundled != 0) return reg.backends[i];
    return nullptr;
}

int bios_backend_any_without_code() {
    seed();
    for (uint32_t i = 0; i < reg.count; ++i)
        if (reg.backends[i]->descriptor->bundled == 0) return 1;
    return 0;
}

const BiosBackend* bios_backend_find(const char* image_id) {
    seed();
    if (image_id == nullptr) return nullptr;
    for (uint32_t i = 0; i < reg.count; ++i) {
        const char* id = reg.backends[i]->descriptor->image_id;
        // A descriptor may lack an image id, and such a backend can't be found by name.
        if (id != nullptr && std::strcmp(id, image_id) == 0) return reg.backends[i];
    }
    return nullptr;
}

int bios_backend_activate(const BiosBackend* backend) {
    seed();
    if (!backend_complete(backend)) return 0;
    reg.active = backend;
    // A copy by value: later edits to the backend's descriptor don't show here until it is
    // activated again.
    psx_bios_image = *backend->descriptor;
    return 1;
}

const BiosBackend* bios_backend_active() { return reg.active; }

const KernelLabelEntry* bios_active_kernel_labels(uint32_t* count) {
    const BiosBackend* b = reg.active;
    const bool any = b != nullptr && b->kernel_labels != nullptr;
    if (count) *count = any ? b->kernel_label_count : 0;
    return any ? b->kernel_labels : nullptr;
}

const GuestRange* bios_active_patch_ranges(uint32_t* count) {
    const BiosBackend* b = reg.active;
    const bool any = b != nullptr && b->kernel_patch_ranges != nullptr;
    if (count) *count = any ? b->kernel_patch_range_count : 0;
    return any ? b->kernel_patch_ranges : nullptr;
}

void bios_backend_notify(CpuContext* cpu, uint32_t pc) {
    const BiosBackend* b = reg.active;
    if (b != nullptr && b->dispatch != nullptr) b->dispatch(cpu, pc);
}

void bios_backend_call(CpuContext* cpu, uint32_t pc, uint32_t stop_pc) {
    const BiosBackend* b = reg.active;
    if (b != nullptr && b->call != nullptr) b->call(cpu, pc, stop_pc);
}

void bios_backend_registry_reset() {
    // Clearing the whole record also drops the seeded flag, which lets the seed call below refill
    // the table.
    reg = Registry{};
    psx_bios_image = BiosBackendDescriptor{};
    seed();
}

// The registry is seeded when the program image is initialised, before start-up runs.
static const bool registry_seeded_at_start = (bios_backend_count(), true);
