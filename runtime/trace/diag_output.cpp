// Debug output files: a plain name checked, then an atomic replace inside the output folder.
#include "runtime/trace/diag_output.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/fs.h"

bool diag_plain_file_name(const std::string& name) {
    // Stricter than the client path check: ".." is refused anywhere, so "a..b.txt" fails too. An
    // embedded null byte would cut the name short where it is passed on as a C string.
    return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

bool diag_output_write(const std::string& name, const void* data, size_t size, std::string* error) {
    if (!diag_plain_file_name(name)) {
        if (error) *error = "\"" + name + "\" is not a plain file name";
        return false;
    }
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(DIAG_OUTPUT_DIR, ec);
    if (ec) {
        if (error) *error = std::string("cannot create ") + DIAG_OUTPUT_DIR + ": " + ec.message();
        return false;
    }
    return fs_write_file_atomic(std::string(DIAG_OUTPUT_DIR) + "/" + name, data, size, error);
}

namespace {
std::string client_folder;
}

void diag_client_folder_set_current() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    // When the current directory cannot be read, "." stands in for it, so the folder is never left
    // empty.
    client_folder = ec ? std::string(".") : cwd.string();
}

void diag_client_folder_set(const std::string& folder) { client_folder = folder; }

const std::string& diag_client_folder() {
    // Set on first use if nobody did so before; a later change of working directory does not move
    // a recorded absolute folder.
    if (client_folder.empty()) diag_client_folder_set_current();
    return client_folder;
}

bool diag_client_path(const char* request_path, std::string* full_path, std::string* error) {
    auto refuse = [&] {
        if (error) *error = DIAG_CLIENT_PATH_ERROR;
        return false;
    };
    if (!request_path || !*request_path) return refuse();
    const std::string text(request_path);
    if (text[0] == '/' || text[0] == '\\') return refuse();
    // "C:a" has no leading separator, so the test above would let it through although it names a
    // drive.
    if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) return refuse();
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return refuse();
    size_t start = 0;
    // For "a/.." the second turn compares the component at index 2 and refuses. A trailing
    // separator yields an empty component, which passes.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, end - start, "..") == 0) return refuse();
        start = end + 1;
    }
    // Links resolved: the folder itself and every existing part of the path.
    std::error_code ec;
    // weakly_canonical accepts a tail that does not exist yet, as for a file about to be created.
    const std::filesystem::path folder = std::filesystem::weakly_canonical(diag_client_folder(), ec);
    if (ec) return refuse();
    const std::filesystem::path full = std::filesystem::weakly_canonical(folder / text, ec);
    if (ec) return refuse();
    const std::filesystem::path rel = full.lexically_relative(folder);
    // Under /d, the file /d/x.csv gives "x.csv" and passes. /e/x.csv gives "../e/x.csv", the
    // folder itself gives ".", and paths with no common root give an empty result; those three are
    // refused.
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return refuse();
    if (full_path) *full_path = full.string();
    return true;
}

bool diag_client_write(const char* request_path, const void* data, size_t size, std::string* error) {
    std::string full;
    // error is already filled in when the path is refused.
    if (!diag_client_path(request_path, &full, error)) return false;
    return fs_write_file_atomic(full, data, size, error);
}
