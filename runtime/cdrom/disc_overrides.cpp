/*
 * Keeps disc_file_ops filled with functions that find, read and count nothing, so a call through
 * the table is valid before others are installed; disc_file_ops_default restores the same four.
 */
#include "runtime/cdrom/disc_overrides.h"

namespace {

bool locate_nothing(const char*, int32_t* first_lba, uint32_t* byte_size) {
    if (first_lba) *first_lba = 0;
    if (byte_size) *byte_size = 0;
    return false;
}

bool read_nothing(const char* name, uint32_t, std::vector<uint8_t>& out, int32_t* first_lba, uint32_t* byte_size,
                  std::string* error) {
    out.clear();
    if (first_lba) *first_lba = 0;
    if (byte_size) *byte_size = 0;
    // Building a std::string from a null pointer is undefined, so null is treated as an empty
    // name.
    const bool named = name != nullptr && name[0] != '\0';
    if (error) *error = std::string(named ? name : "") + (named ? ": no disc mounted" : ": not found on the disc");
    return false;
}

std::string no_plan() { return std::string(); }
void count_nothing(const char*, uint32_t) {}

}  // namespace

DiscFileOps disc_file_ops = {locate_nothing, read_nothing, no_plan, count_nothing};

void disc_file_ops_default() { disc_file_ops = DiscFileOps{locate_nothing, read_nothing, no_plan, count_nothing}; }
