// Debug output files: a plain name checked, then an atomic replace inside the output folder.
#include "diagnostics/diag_output.h"

#include <filesystem>
#include <system_error>

#include "platform/fs.h"

// Two dots are refused anywhere, so "a..b" fails while "a.b" passes. A zero byte is refused
// because a C string path would end there.
bool diag_plain_file_name(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\") == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

bool diag_output_write(const std::string& name, const void* data, size_t size, std::string* error) {
    // Checked before the folder is made, so a refused name leaves the disk untouched.
    if (!diag_plain_file_name(name)) {
        if (error) *error = "\"" + name + "\" is not a plain file name";
        return false;
    }
    std::error_code ec;
    // An existing folder is not an error here, so repeated writes pass.
    std::filesystem::create_directories(DIAG_OUTPUT_DIR, ec);
    if (ec) {
        if (error) *error = std::string("cannot create ") + DIAG_OUTPUT_DIR + ": " + ec.message();
        return false;
    }
    return fs_write_file_atomic(std::string(DIAG_OUTPUT_DIR) + "/" + name, data, size, error);
}
