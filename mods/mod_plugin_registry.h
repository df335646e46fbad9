// The registries of trusted code compiled into the program: plug-ins (callbacks and guest hooks
// under an id), media preparers and built-in resolvers. A manifest can only name an id; nothing
// is ever loaded from disk. Registrations run during static initialisation, before main, and
// are never undone in the product (the clear operations are for tests). Each registry is built
// on first use; lookups and callbacks run on the emulation thread and take no lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_package.h"
#include "mods/mod_selection.h"

struct CpuContext;

namespace TanveliskV4 {

using ModPluginCallback = void (*)();
using ModHookBefore = void (*)(CpuContext* ctx, uint32_t pc);
using ModHookReplace = int (*)(CpuContext* ctx, uint32_t pc);   // non-zero: the guest function was replaced
using ModWordCallback = void (*)(CpuContext* ctx, uint32_t address);

// A function-entry hook (pc as given, exactly one callback set) or a dispatch hook (pc masked to
// its low 29 bits, only `before` set).
struct ModEntryHook {
    uint32_t pc = 0;
    ModHookBefore before = nullptr;
    ModHookReplace replace = nullptr;
};

// An instruction-word hook: physical address (masked with 0x1FFFFFFC) and the word expected there.
struct ModWordHook {
    uint32_t address = 0;
    uint32_t expected = 0;
    ModWordCallback callback = nullptr;
};

struct ModPluginEntry {
    ModPluginCallback after_restore = nullptr;
    ModPluginCallback activate = nullptr;
    ModPluginCallback frame = nullptr;
    std::vector<ModEntryHook> entry_hooks;
    std::vector<ModEntryHook> dispatch_hooks;
    std::vector<ModWordHook> word_hooks;
};

// Registration: false (nothing changed) for an id that breaks the id grammar, a null callback,
// or a slot already filled (the first registration wins).
bool mod_plugin_set_activate(const std::string& id, ModPluginCallback callback);
bool mod_plugin_set_frame(const std::string& id, ModPluginCallback callback);
bool mod_plugin_set_after_restore(const std::string& id, ModPluginCallback callback);
// The same for a C-string id (null: false); the built-in plug-ins register through these.
bool mod_plugin_register_activate(const char* id, ModPluginCallback callback);
bool mod_plugin_register_frame(const char* id, ModPluginCallback callback);
bool mod_plugin_register_after_restore(const char* id, ModPluginCallback callback);
// Function-entry hooks: pc non-zero; one plug-in has at most one entry hook per guest address
// (compared on the low 29 bits, so the same function seen through two segments counts once).
bool mod_plugin_add_entry_hook(const std::string& id, uint32_t pc, ModHookBefore before);
bool mod_plugin_add_replace_hook(const std::string& id, uint32_t pc, ModHookReplace replace);
// Dispatch hooks: pc <= 0xBFFFFFFF, word aligned, and (pc & 0x1FFFFFFF) in 0x0F000000..0x0FFFFFFF,
// where no guest memory or device lies; unique over the whole registry.
bool mod_plugin_add_dispatch_hook(const std::string& id, uint32_t pc, ModHookBefore callback);
// Word hooks: address word aligned and <= 0xBFFFFFFF, below 8 MiB once masked with 0x1FFFFFFC;
// one per address per plug-in.
bool mod_plugin_add_word_hook(const std::string& id, uint32_t address, uint32_t expected,
                              ModWordCallback callback);

// True when the id is registered with any callback or hook.
bool mod_plugin_registry_find(const std::string& id);
// Run that callback of the id when it is registered and set; otherwise nothing.
void mod_plugin_activate(const std::string& id);
void mod_plugin_frame(const std::string& id);
void mod_plugin_after_restore(const std::string& id);
// Copies of the hook lists (empty for an unknown id).
std::vector<ModEntryHook> mod_plugin_entry_hooks(const std::string& id);
std::vector<ModEntryHook> mod_plugin_dispatch_hooks(const std::string& id);
std::vector<ModWordHook> mod_plugin_word_hooks(const std::string& id);
// Ids, ascending, that have an activate or frame callback, an entry hook or a dispatch hook (a
// plug-in with only an after-restore callback or only word hooks cannot be switched on alone).
std::vector<std::string> mod_plugin_ids();
void mod_plugin_registry_clear();   // tests only

// Media preparers: what a package's `prepare` id runs before resolution (see mod_media_prepare.h).
struct MediaPrepareRequest;
using MediaPrepareOutputs = std::map<std::string, std::filesystem::path>;   // resource id -> produced file
using MediaPreparer = std::function<bool(const MediaPrepareRequest& request, MediaPrepareOutputs& outputs,
                                         std::string& error)>;
struct ModPreparerEntry {
    MediaPreparer first;    // always set
    MediaPreparer second;   // may be empty
};
// False for a bad id, an empty first callable or an id already registered.
bool mod_preparer_register(const std::string& id, MediaPreparer first, MediaPreparer second);
const ModPreparerEntry* mod_preparer_find(const std::string& id);   // exact id, or null

// Built-in resolvers: emit the patch writes of a package whose resolver is "builtin:<id>".
struct ModResolveContext;
struct ModPlanPatch;
using ModBuiltinResolver = std::function<bool(const ModPackage& package, const ModSelection& selection,
                                              const ModResolveContext& context,
                                              std::vector<ModPlanPatch>& patches,
                                              std::vector<std::string>& errors)>;
// False for a bad id, an empty callable or an id already registered.
bool mod_resolver_register(const std::string& id, ModBuiltinResolver resolver);
const ModBuiltinResolver* mod_resolver_find(const std::string& id);   // exact id, or null
void mod_resolver_registry_clear();                                   // tests only

// The plug-in audit behind --audit-mod-plugins: which registered plug-ins no manifest under the
// given folders declares (such a plug-in can never run).
struct ModPluginAudit {
    std::vector<std::string> undeclared;   // registered, declared by no scanned manifest; ascending
    std::vector<std::string> declared;     // distinct plug-in ids the manifests declare; ascending
    std::vector<std::string> errors;       // problems met during the scan, in the order met
    size_t manifests = 0;                  // manifests read successfully
};
// Reads every manifest.toml below each folder (links to folders not followed). A path that is
// not a folder gives "<path>: not a directory"; a broken manifest gives "<path>: <reason>".
ModPluginAudit mod_plugin_audit(const std::vector<std::filesystem::path>& folders);

}  // namespace TanveliskV4
