/*
 * Builds both paths from fs_executable_dir(), the ROM's by way of the program's, and reads files
 * in binary mode so their bytes arrive unchanged.
 */
#include "program_testlib.h"

#include <fstream>
#include <sstream>

#include "platform/fs.h"

std::filesystem::path program() { return std::filesystem::path(fs_executable_dir()) / ".." / "app" / "tanvelisk-game"; }
std::filesystem::path own_rom() { return program().parent_path() / "bios" / "openbios.bin"; }

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
