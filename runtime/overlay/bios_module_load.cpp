// Loading a BIOS module into the process: the checks its file passes before the dynamic loader
// runs any of its code, the interface checks, the host callback table it receives, the check that
// its backend was made from the image the player chose, and its registration.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/core/interp_hooks.h"
#include "platform/shared_lib.h"
#include "runtime/core/bios_dispatch.h"
#include "runtime/core/code_guard.h"
#include "runtime/core/dispatch.h"
#include "runtime/core/dispatch_trace.h"
#include "runtime/core/dynamic_dispatch.h"
#include "runtime/core/exceptions.h"
#include "runtime/core/fault_reports.h"
#include "runtime/core/host_frame.h"
#include "runtime/core/memory_map.h"
#include "runtime/overlay/bios_module.h"
#include "runtime/overlay/bios_module_abi.h"
#include "runtime/overlay/overlay_layout.h"
#include "runtime/overlay/overlay_runtime.h"
#include "runtime/trace/guest_call_trace.h"

// The module sees the runtime's backend records through the C interface: pin them field for field.
#define SAME_FIELD(a, b, f) static_assert(offsetof(a, f) == offsetof(b, f), #f)
// A module's records are read in place through the runtime's own types, so a field that moved on
// one side would be taken for another value; a mismatch stops the build instead.
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, kbless_ram_lo);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, kbless_ram_hi);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, kbless_rom_off);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, shell_entry_phys);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, deliver_event_ret);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, size);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, crc32);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, image_wordsum);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, sha256);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, image_id);
SAME_FIELD(BiosModuleDescriptor, BiosBackendDescriptor, bundled);
// Equal sizes catch a field added at the end of one record, which none of the offset checks would
// notice.
static_assert(sizeof(BiosModuleDescriptor) == sizeof(BiosBackendDescriptor));
SAME_FIELD(BiosModuleBackend, BiosBackend, descriptor);
// The two records name this entry point differently, so the macro can't compare it and the check
// is written out.
static_assert(offsetof(BiosModuleBackend, notify) == offsetof(BiosBackend, dispatch), "notify");
SAME_FIELD(BiosModuleBackend, BiosBackend, call);
SAME_FIELD(BiosModuleBackend, BiosBackend, kernel_labels);
SAME_FIELD(BiosModuleBackend, BiosBackend, kernel_label_count);
SAME_FIELD(BiosModuleBackend, BiosBackend, kernel_patch_ranges);
SAME_FIELD(BiosModuleBackend, BiosBackend, kernel_patch_range_count);
static_assert(sizeof(BiosModuleBackend) == sizeof(BiosBackend));
SAME_FIELD(BiosModuleKernelLabel, KernelLabelEntry, func_end);
// These records are read as arrays: the size is the step from one row to the next, so a difference
// would shift every row after the first.
static_assert(sizeof(BiosModuleKernelLabel) == sizeof(KernelLabelEntry));
SAME_FIELD(BiosModuleRange, GuestRange, end);
static_assert(sizeof(BiosModuleRange) == sizeof(GuestRange));
#undef SAME_FIELD

// The 4-byte size word is padded to a full slot and 23 pointers follow, so 24 slots of 8 bytes
// give 192. The check therefore fails where pointers aren't 8 bytes wide.
static_assert(sizeof(BiosHostApi) == BIOS_HOST_API_SIZE);
#define SLOT(f, n) static_assert(offsetof(BiosHostApi, f) == (n) * sizeof(void*), #f)
// Slot n must start at n pointer widths: slot 1 at byte 8, slot 5 at byte 40, slot 23 at byte 184,
// which is the last of the 192-byte table.
SLOT(bios_api_raise_overflow, 1);
SLOT(bios_api_dispatch_dynamic, 5);
SLOT(bios_api_segment_miss_record, 14);
SLOT(bios_api_call_hook_ptr, 15);
SLOT(bios_api_dispatch_hooks_flag_ptr, 22);
SLOT(bios_api_mod_dispatch_hook_run, 23);
#undef SLOT

namespace fs = std::filesystem;

namespace {

// A descriptor with another size is refused even when its CRC matches.
constexpr uint32_t kImageSize = 524288;

void noop_hook() {}

// Without a buffer the text is dropped; a long text is cut to len - 1 characters and still
// terminated. Callers join it to their null result with the comma operator.
void set_error(char* error, size_t len, const std::string& text) {
    if (error && len > 0) std::snprintf(error, len, "%s", text.c_str());
}

using AbiFn = uint32_t (*)();
using InitFn = int (*)(const OverlayHostApi*, const BiosHostApi*);
using BackendFn = const BiosBackend* (*)();

}  // namespace

// Clears the table before filling it, so a slot added to the struct but forgotten here holds null
// and not a stray value. Function slots hold entry points, while the slots ending in _ptr hold
// addresses of runtime variables.
void bios_host_api_fill(BiosHostApi* api) {
    *api = BiosHostApi{};
    api->bios_api_struct_size = BIOS_HOST_API_SIZE;
    api->bios_api_raise_overflow = raise_overflow;
    api->bios_api_raise_break = raise_break;
    api->bios_api_report_address_error_load = report_address_error_load;
    api->bios_api_exception_return_jump = exception_return_jump;
    api->bios_api_dispatch_dynamic = dispatch_dynamic;
    api->bios_api_text_addr_needs_interp = text_addr_needs_interp;
    api->bios_api_text_native_allowed = text_native_allowed;
    api->bios_api_kernel_bless_check = kernel_bless_check;
    api->bios_api_guest_in_game_window = guest_in_game_window;
    api->bios_api_game_started = game_started;
    api->bios_api_fntrace_hook = fntrace_hook;
    api->bios_api_guest_call_trace_hook = guest_call_trace_hook;
    api->bios_api_noop_hook = noop_hook;
    api->bios_api_segment_miss_record = segment_miss_record;
    // The hook is itself a function pointer variable. Passing its address, as for the counters
    // below, lets a module see a value the runtime changes after init.
    api->bios_api_call_hook_ptr = &bios_call_hook;
    api->bios_api_dispatch_depth_ptr = &dispatch_depth;
    api->bios_api_static_hits_ptr = &static_hits;
    api->bios_api_current_func_ptr = &current_func;
    api->bios_api_bail_flattened_ptr = &bail_flattened;
    api->bios_api_ram_mask_ptr = &ram_mirror_mask;
    api->bios_api_frame_counter_ptr = &cur_frame;
    // The flag the BIOS dispatcher tests before it offers a PC to the mod dispatch hooks.
    api->bios_api_dispatch_hooks_flag_ptr = &dispatch_hooks_enabled;
    api->bios_api_mod_dispatch_hook_run = bios_dispatch_hook_run;
}

// Works in two phases with different cleanup. Until the library is mapped, a failure must close
// fd; afterwards it must go through refuse, which unloads the library. Registration comes last,
// because from then on the registry points into the module's memory.
const BiosBackend* bios_module_load(const std::string& path, uint32_t image_crc, char* error, size_t error_len) {
    std::error_code ec;
    // The error_code overload makes a file system error count as a missing file and not throw.
    if (path.empty() || !fs::is_regular_file(path, ec)) return set_error(error, error_len, "module file missing"), nullptr;

    // Nothing of the file runs before it is known to lie in the module cache, to be this user's
    // and nobody else's to change, and to export the module interface; the loader then maps the
    // very file that was checked.
    std::string root;
    // Three steps up remove the file name, the bm2 folder and the architecture folder:
    // base/cache/bios/arch/bm2_x_f2/stem_CRC.so becomes base/cache/bios.
    const fs::path cache_root = fs::path(path).parent_path().parent_path().parent_path();
    if (cache_root.filename() != "bios" || cache_root.parent_path().filename() != "cache")
        return set_error(error, error_len, "module file not trusted (outside the module cache)"), nullptr;
    // The resolved root is compared with a path resolved from the open descriptor, so both sides
    // must be in final form; the path text checked above is not enough.
    if (!shlib_final_path(cache_root.string(), &root))
        return set_error(error, error_len, "module cache folder unreadable"), nullptr;
    const int fd = shlib_open(path);
    if (fd < 0) return set_error(error, error_len, "module file missing"), nullptr;
    std::string final_path, why;
    std::vector<std::string> names;
    if (!shlib_fd_final_path(fd, &final_path) || !shlib_fd_trusted(fd, final_path, root, &why)) {
        shlib_close_fd(fd);
        return set_error(error, error_len, "module file not trusted (" + why + ")"), nullptr;
    }
    // The export names come from the file before it is mapped, since mapping a shared library can
    // already run its initialisers.
    if (!shlib_fd_exports(fd, &names, &why)) {
        shlib_close_fd(fd);
        return set_error(error, error_len, "cannot load the module (" + why + ")"), nullptr;
    }
    for (const char* name : {"psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init",
                             "psx_bios_module_backend"}) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            shlib_close_fd(fd);
            return set_error(error, error_len, "not a BIOS module (exports missing)"), nullptr;
        }
    }
    void* lib = shlib_load_fd(fd, &why);
    // The descriptor is closed whether or not the load succeeded, so the failure exit below has
    // nothing to release.
    shlib_close_fd(fd);
    if (lib == nullptr) return set_error(error, error_len, "cannot load the module (" + why + ")"), nullptr;

    // Unloading invalidates every pointer into the module, including its descriptor. Callers
    // therefore build the reason text, with any values taken from the module, before they call
    // this.
    auto refuse = [&](const std::string& reason) -> const BiosBackend* {
        shlib_unload(lib);
        set_error(error, error_len, reason);
        return nullptr;
    };
    const auto abi = reinterpret_cast<AbiFn>(shlib_symbol(lib, "psx_bios_module_abi"));
    const auto hash = reinterpret_cast<AbiFn>(shlib_symbol(lib, "psx_bios_module_codegen_hash"));
    const auto init = reinterpret_cast<InitFn>(shlib_symbol(lib, "psx_bios_module_init"));
    const auto backend_of = reinterpret_cast<BackendFn>(shlib_symbol(lib, "psx_bios_module_backend"));
    if (!abi || !hash || !init || !backend_of) return refuse("not a BIOS module (exports missing)");
    char text[96];
    // The version words are asked for first because those calls take no arguments; init would read
    // the tables by a layout that a different ABI may not share.
    if (const uint32_t v = abi(); v != BIOS_MODULE_ABI) {
        std::snprintf(text, sizeof text, "ABI tag %08x != host %08x", v, BIOS_MODULE_ABI);
        return refuse(text);
    }
    // A module can share the ABI and still hold code from another generator, so this identity is
    // compared separately.
    if (const uint32_t v = hash(); v != OVERLAY_CODEGEN_HASH) {
        std::snprintf(text, sizeof text, "codegen hash %08x != host %08x", v, OVERLAY_CODEGEN_HASH);
        return refuse(text);
    }
    static BiosHostApi host;   // the same values for every module; a module that kept the pointer stays safe
    bios_host_api_fill(&host);
    // Init comes before backend_of, so the module has its callbacks before its backend is asked
    // for or can be run.
    if (init(overlay_host_api(), &host) == 0) return refuse("module init refused the callback tables");
    const BiosBackend* backend = backend_of();
    // The descriptor is dereferenced just below and both entry points are needed to run the
    // backend. Label and range tables are not required here.
    if (backend == nullptr || backend->descriptor == nullptr || backend->dispatch == nullptr || backend->call == nullptr)
        return refuse("module descriptor incomplete");
    // A backend made from another image would run against the wrong ROM bytes.
    const BiosBackendDescriptor& d = *backend->descriptor;
    if (d.crc32 != image_crc || d.size != kImageSize) {
        std::snprintf(text, sizeof text, "module made from another image (CRC %08X, %u bytes)", d.crc32, d.size);
        return refuse(text);
    }
    // No check may follow a successful registration: refusing then would unload code the registry
    // still refers to. On success the handle is simply dropped and the library stays mapped.
    if (bios_backend_register(backend) == 0) return refuse("backend registry full");
    bios_module_note("loaded %s (%s, CRC %08X)", path.c_str(), d.image_id ? d.image_id : "?", d.crc32);
    return backend;
}
