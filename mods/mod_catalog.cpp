#include "mods/mod_catalog.h"

namespace TanveliskV4 {

ModCatalogScan mod_catalog_scan(const std::vector<std::filesystem::path>&) { return {}; }

std::vector<std::string> mod_plugin_ids() { return {}; }

}  // namespace TanveliskV4
