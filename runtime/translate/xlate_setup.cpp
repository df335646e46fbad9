/*
 * Settles language, folder and capture mode, then has xlate_load build the tables from them. Each
 * entry point holds xlate_lock while it changes the tables, because xlate_load and the reset
 * functions do not take it themselves.
 */
#include "runtime/translate/xlate_setup.h"

#include <filesystem>
#include <mutex>

#include "platform/env.h"
#include "runtime/translate/xlate_hook.h"
#include "runtime/translate/xlate_tables.h"

namespace {

std::string env_language() { return env_string("PSX_LANG"); }

}  // namespace

void xlate_init(const std::string& base_dir, const std::string& language) {
    std::lock_guard<std::mutex> lock(xlate_lock);
    XlateTables& t = xlate_tables;
    const std::string forced = env_language();
    if (!forced.empty()) t.language = forced;
    else if (!language.empty()) t.language = language;
    if (!base_dir.empty()) {
        // translations_dir holds UTF-8 in a plain string, so the char8_t path is copied over unit
        // by unit.
        const std::u8string dir = (std::filesystem::u8path(base_dir) / "translations").u8string();
        t.translations_dir.assign(dir.begin(), dir.end());
    }
    const std::string capture = env_string("PSX_XLATE_CAPTURE");
    if (!capture.empty() && capture[0] == '1') xlate_capture.store(true);
    else if (!capture.empty() && capture[0] == '0') xlate_capture.store(false);
    xlate_load();
}

void xlate_set_language(const std::string& language) {
    const std::string forced = env_language();
    const std::string code = forced.empty() ? language : forced;
    std::lock_guard<std::mutex> lock(xlate_lock);
    // Returning here keeps the patched marks; a reload would start every item as unpatched.
    if (code == xlate_tables.language) return;
    xlate_tables.language = code;
    xlate_load();
}

void xlate_reset() {
    std::lock_guard<std::mutex> lock(xlate_lock);
    xlate_tables_reset();
    xlate_hook_reset();
}
