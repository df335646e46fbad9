// A small read-only ISO9660 reader on an open DiscImage: list a directory, find a file by a
// short path (one directory level), read a file's bytes. Host-side inspection only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DiscImage;

struct IsoDirEntry {
    std::string name;    // identifier without its ";1" version suffix
    uint32_t    lba = 0;
    uint32_t    size = 0;
    uint8_t     is_dir = 0;
};

// Entries of a directory extent in record order, without "." and "..".
std::vector<IsoDirEntry> iso_read_directory(DiscImage* img, uint32_t lba, uint32_t size);
// Root entries for an empty name, else the entries of the root subdirectory of that name.
std::vector<IsoDirEntry> iso_resolve_path(DiscImage* img, const std::string& dir);
// FILE, DIR/FILE, /FILE or DIR\FILE; names compared without letter case.
bool   disc_image_find_file(DiscImage* img, const std::string& path, IsoDirEntry* out);
// Copies up to max bytes of the file; the number of bytes copied.
size_t disc_image_read_file(DiscImage* img, const std::string& path, void* dst, size_t max);

// Decodes one directory record of avail bytes (keeps "." and ".."); false when too short or
// damaged.
bool     iso_parse_dir_record(const uint8_t* rec, size_t avail, IsoDirEntry* out);
uint32_t iso_read_le32(const uint8_t* p);
uint32_t disc_image_file_size(DiscImage* img, const std::string& path);
