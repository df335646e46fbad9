/*
 * Reads and writes whole files for the configuration tests and parses TOML from memory; a failed
 * write throws, so a broken fixture stops the test.
 */
#include "config_testlib.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

void write_text_file(const fs::path& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    // A failed open is caught here too, because it leaves the stream in a failed state.
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_binary_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

toml::value parse_toml_text(const std::string& text) {
    std::istringstream in(text);
    // The second argument is just the name shown in parse errors.
    return toml::parse(in, "test.toml");
}
