/*
 * Holds the process-wide tables of plug-ins, media preparers and built-in resolvers, keyed by id,
 * and compares the registered plug-ins with those that manifests declare. Registration checks its
 * arguments before it touches a table and returns false instead of replacing what is already
 * there, so the first registration wins. Plug-in callbacks and hooks registered under one id
 * collect in a single entry, which the run functions and hook getters look up later. An id without
 * an entry is harmless there: nothing runs, or an empty list comes back.
 */
#include "mods/mod_plugin_registry.h"

#include <set>
#include <system_error>
#include <utility>

#include "mods/mod_catalog.h"
#include "mods/mod_manifest.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

namespace {

constexpr uint32_t kSegmentMask = 0x1FFFFFFF;        // the same guest address in every segment
constexpr uint32_t kDispatchWindowLow = 0x0F000000;  // no guest memory or device lies here
constexpr uint32_t kDispatchWindowHigh = 0x0FFFFFFF;
// Addresses above this are refused before masking, since 0xC0010000 would otherwise fold to
// 0x00010000 and look like an ordinary address.
constexpr uint32_t kLastSegmentAddress = 0xBFFFFFFF;
// Also clears the two lowest bits, which the word hook's alignment check has already required to
// be zero.
constexpr uint32_t kWordHookMask = 0x1FFFFFFC;
constexpr uint32_t kGuestRamLimit = 0x800000;        // 8 MiB

// Function-local statics: built on first use, which may be another object's static
// initialisation, so the order of static initialisation between files does not matter.
std::map<std::string, ModPluginEntry>& plugins() {
    static std::map<std::string, ModPluginEntry> registry;
    return registry;
}
std::map<std::string, ModPreparerEntry>& preparers() {
    static std::map<std::string, ModPreparerEntry> registry;
    return registry;
}
std::map<std::string, ModBuiltinResolver>& resolvers() {
    static std::map<std::string, ModBuiltinResolver> registry;
    return registry;
}

// Null for an unknown id. The pointer stays valid while other ids are added, as std::map does not
// move its nodes, but not past mod_plugin_registry_clear.
const ModPluginEntry* find_entry(const std::string& id) {
    auto it = plugins().find(id);
    return it == plugins().end() ? nullptr : &it->second;
}

// The member pointer picks which of the three callbacks to set, so they share one set of rules.
// The arguments are tested before plugins()[id], which creates the entry when it is missing.
bool set_slot(const std::string& id, ModPluginCallback callback, ModPluginCallback ModPluginEntry::*slot) {
    if (!mod_identifier_valid(id) || !callback) return false;
    ModPluginEntry& e = plugins()[id];
    // A filled slot is kept and the call fails, so a second activate callback for the same id does
    // not replace the first.
    if (e.*slot) return false;
    e.*slot = callback;
    return true;
}

// Takes a before or a replace callback; the two public wrappers each pass null for the other kind.
bool add_entry(const std::string& id, uint32_t pc, ModHookBefore before, ModHookReplace replace) {
    if (!mod_identifier_valid(id) || (!before && !replace) || pc == 0) return false;
    ModPluginEntry& e = plugins()[id];
    // Duplicates are sought without segment bits and within this plug-in only: after 0x80012340, a
    // hook at 0xA0012340 is refused, while another plug-in may hook the same address. The PC is
    // stored as it was given.
    for (const ModEntryHook& h : e.entry_hooks)
        if ((h.pc & kSegmentMask) == (pc & kSegmentMask)) return false;
    e.entry_hooks.push_back({pc, before, replace});
    return true;
}

}  // namespace

bool mod_plugin_set_activate(const std::string& id, ModPluginCallback cb) {
    return set_slot(id, cb, &ModPluginEntry::activate);
}
bool mod_plugin_set_frame(const std::string& id, ModPluginCallback cb) {
    return set_slot(id, cb, &ModPluginEntry::frame);
}
bool mod_plugin_set_after_restore(const std::string& id, ModPluginCallback cb) {
    return set_slot(id, cb, &ModPluginEntry::after_restore);
}
bool mod_plugin_register_activate(const char* id, ModPluginCallback cb) {
    // The null test comes first because building a std::string from a null pointer is undefined.
    return id && mod_plugin_set_activate(id, cb);
}
bool mod_plugin_register_frame(const char* id, ModPluginCallback cb) { return id && mod_plugin_set_frame(id, cb); }
bool mod_plugin_register_after_restore(const char* id, ModPluginCallback cb) {
    return id && mod_plugin_set_after_restore(id, cb);
}

bool mod_plugin_add_entry_hook(const std::string& id, uint32_t pc, ModHookBefore before) {
    // Tested here as well so that an empty callback is refused by the wrapper that received it.
    return before && add_entry(id, pc, before, nullptr);
}
bool mod_plugin_add_replace_hook(const std::string& id, uint32_t pc, ModHookReplace replace) {
    return replace && add_entry(id, pc, nullptr, replace);
}

bool mod_plugin_add_dispatch_hook(const std::string& id, uint32_t pc, ModHookBefore callback) {
    if (!mod_identifier_valid(id) || !callback) return false;
    const uint32_t masked = pc & kSegmentMask;
    // The PC must be word aligned and fall into the dispatch window once masked: 0x8F000010
    // becomes 0x0F000010 and passes, while 0x80010000 becomes 0x00010000 and is refused.
    if (pc > kLastSegmentAddress || (pc & 3) != 0 || masked < kDispatchWindowLow || masked > kDispatchWindowHigh)
        return false;
    // Unlike entry hooks, a dispatch address may have one owner across all plug-ins, so every
    // entry is searched.
    for (const auto& [other, e] : plugins())
        for (const ModEntryHook& h : e.dispatch_hooks)
            if (h.pc == masked) return false;
    // The entry is created only now, so a refused hook leaves no trace in the table. The address
    // is stored masked, which is the form the search above compares.
    plugins()[id].dispatch_hooks.push_back({masked, callback, nullptr});
    return true;
}

bool mod_plugin_add_word_hook(const std::string& id, uint32_t address, uint32_t expected, ModWordCallback callback) {
    if (!mod_identifier_valid(id) || !callback) return false;
    if ((address & 3) != 0 || address > kLastSegmentAddress) return false;
    const uint32_t masked = address & kWordHookMask;
    // The RAM limit applies to the masked address: 0x807FFFFC gives 0x007FFFFC and passes,
    // 0x80800000 gives 0x00800000 and is refused.
    if (masked >= kGuestRamLimit) return false;
    ModPluginEntry& e = plugins()[id];
    // One hook per word within a plug-in; the value in expected plays no part, so a second hook
    // with another value is refused too.
    for (const ModWordHook& h : e.word_hooks)
        if (h.address == masked) return false;
    e.word_hooks.push_back({masked, expected, callback});
    return true;
}

bool mod_plugin_registry_find(const std::string& id) {
    // A single callback or hook of any kind is enough. The plan builder rejects a declared plug-in
    // for which this is false.
    const ModPluginEntry* e = find_entry(id);
    return e && (e->activate || e->frame || e->after_restore || !e->entry_hooks.empty() ||
                 !e->dispatch_hooks.empty() || !e->word_hooks.empty());
}

void mod_plugin_activate(const std::string& id) {
    // An entry may exist with hooks alone, so the callback is tested as well as the entry.
    if (const ModPluginEntry* e = find_entry(id); e && e->activate) e->activate();
}
void mod_plugin_frame(const std::string& id) {
    if (const ModPluginEntry* e = find_entry(id); e && e->frame) e->frame();
}
void mod_plugin_after_restore(const std::string& id) {
    if (const ModPluginEntry* e = find_entry(id); e && e->after_restore) e->after_restore();
}

std::vector<ModEntryHook> mod_plugin_entry_hooks(const std::string& id) {
    const ModPluginEntry* e = find_entry(id);
    // Returns a copy, so hooks registered later do not change a list the caller already holds.
    return e ? e->entry_hooks : std::vector<ModEntryHook>{};
}
std::vector<ModEntryHook> mod_plugin_dispatch_hooks(const std::string& id) {
    const ModPluginEntry* e = find_entry(id);
    return e ? e->dispatch_hooks : std::vector<ModEntryHook>{};
}
std::vector<ModWordHook> mod_plugin_word_hooks(const std::string& id) {
    const ModPluginEntry* e = find_entry(id);
    return e ? e->word_hooks : std::vector<ModWordHook>{};
}

std::vector<std::string> mod_plugin_ids() {
    std::vector<std::string> ids;
    for (const auto& [id, e] : plugins())
        if (e.activate || e.frame || !e.entry_hooks.empty() || !e.dispatch_hooks.empty()) ids.push_back(id);
    return ids;
}

// Drops plug-in entries only; preparers and resolvers stay registered.
void mod_plugin_registry_clear() { plugins().clear(); }

bool mod_preparer_register(const std::string& id, MediaPreparer first, MediaPreparer second) {
    // Only the first preparer is required; the second may be empty, so a caller has to test it
    // before use.
    if (!mod_identifier_valid(id) || !first || preparers().count(id)) return false;
    preparers().emplace(id, ModPreparerEntry{std::move(first), std::move(second)});
    return true;
}

const ModPreparerEntry* mod_preparer_find(const std::string& id) {
    auto it = preparers().find(id);
    return it == preparers().end() ? nullptr : &it->second;
}

bool mod_resolver_register(const std::string& id, ModBuiltinResolver resolver) {
    // A taken id is refused, so the resolver already registered stays in place.
    if (!mod_identifier_valid(id) || !resolver || resolvers().count(id)) return false;
    resolvers().emplace(id, std::move(resolver));
    return true;
}

// The pointer refers into the table and must not be kept across mod_resolver_registry_clear.
const ModBuiltinResolver* mod_resolver_find(const std::string& id) {
    auto it = resolvers().find(id);
    return it == resolvers().end() ? nullptr : &it->second;
}

void mod_resolver_registry_clear() { resolvers().clear(); }

ModPluginAudit mod_plugin_audit(const std::vector<fs::path>& folders) {
    ModPluginAudit audit;
    // A set, so an id declared by several manifests appears once and the declared list comes out
    // sorted.
    std::set<std::string> declared;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            audit.errors.push_back(folder.string() + ": not a directory");
            continue;
        }
        // If the folder cannot be opened, ec is set and the loop does not run; the check after the
        // loop reports it.
        fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // A separate error code, so a file whose type cannot be read is skipped without ending
            // the walk.
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec) || it->path().filename() != "manifest.toml") continue;
            ModPackage package;
            std::string error;
            if (!ModPackageManager::read_manifest(it->path(), package, &error)) {
                audit.errors.push_back(error);   // already "<manifest path>: <reason>"
                continue;
            }
            // Counts only manifests that were read successfully; the others appear in errors.
            ++audit.manifests;
            for (const ModPlugin& plugin : package.plugins) declared.insert(plugin.id);
        }
        // Reports a walk that broke off early; ids found before that point still count as
        // declared.
        if (ec) audit.errors.push_back(folder.string() + ": " + ec.message());
    }
    audit.declared.assign(declared.begin(), declared.end());
    for (const std::string& id : mod_plugin_ids())
        if (!declared.count(id)) audit.undeclared.push_back(id);
    return audit;
}

}  // namespace TanveliskV4
