#include "debug_rows_testlib.h"

#include "runtime/trace/client_path.h"

std::string debug_request(const std::string& cmd, int id, const std::string& fields) {
    return "{\"cmd\":\"" + cmd + "\",\"id\":" + std::to_string(id) + (fields.empty() ? "" : "," + fields) + "}";
}
std::string ok_line(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true}\n"; }
std::string ok_head(int id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":true,"; }
std::string error_line(int id, const std::string& text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

DiagFolderScope::DiagFolderScope() : old_dir(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
    debug_client_path_set_base_here();
}
DiagFolderScope::~DiagFolderScope() {
    std::filesystem::current_path(old_dir);
    debug_client_path_set_base_here();
}
