// The mod catalog scan used by the plug-in audit: which manifests exist under the given roots,
// which plug-in ids they declare, and which registered plug-ins no manifest declares.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace TanveliskV4 {

struct ModCatalogScan {
    std::vector<std::string> undeclared_plugin_ids;
    std::vector<std::string> declared_plugin_ids;
    std::vector<std::string> manifest_errors;
    size_t manifests_read = 0;
};

// Not built yet: reads no manifest and answers an empty scan.
ModCatalogScan mod_catalog_scan(const std::vector<std::filesystem::path>& roots);
// Ids of the trusted plug-ins registered in the program; none are registered in this build.
std::vector<std::string> mod_plugin_ids();

}  // namespace TanveliskV4
