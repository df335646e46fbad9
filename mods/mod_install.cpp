/*
 * Installs a zip package by unpacking it into a staging folder, which is renamed to its final
 * place only after the entries are written and the manifest is accepted. The outer function turns
 * exceptions into error text. Inside it, the archive is read, a root manifest is required and the
 * staging path is checked before unpacking starts. The package enters the manager's map after the
 * rename, and a failure during unpacking or publishing removes the staging folder.
 */
#include "mods/mod_install.h"

#include <cstdio>
#include <string_view>

#include "mods/mod_files.h"
#include "mods/zip_archive.h"
#include "platform/fs_tree.h"
#include "runtime/cdrom/hash.h"

namespace fs = std::filesystem;

namespace TanveliskV4 {

static void create_folders(const fs::path& path, std::error_code& ec) { fs::create_directories(path, ec); }
// The installer creates its folders through this pointer, so replacing it redirects all of those
// steps. A replacement must report failure through ec, which is what the callers test.
void (*mod_install_create_folders)(const fs::path& path, std::error_code& ec) = create_folders;

static bool is_plain_folder_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

fs::path mod_installed_version_dir(const ModPackageManager& m, const std::string& id, const std::string& version) {
    // The empty path stands for a refusal, and callers have to test for it before using the
    // result.
    if (!is_plain_folder_name(id) || !is_plain_folder_name(version)) return {};
    return mod_installed_dir(m) / id / version;
}

namespace {

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Whether anything (a dangling link too) is at path: 1 yes, 0 no, -1 the query failed (ec).
int something_at(const fs::path& path, std::error_code& ec) {
    const fs::file_status st = fs::symlink_status(path, ec);
    // An absent path is a normal answer here, so any error code that came with it is dropped.
    if (st.type() == fs::file_type::not_found) {
        ec.clear();
        return 0;
    }
    return ec ? -1 : 1;
}

bool write_whole_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty file succeeds without calling fwrite, as data() may be null for an empty vector.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && written;
}

// Steps 6 to 13, with the staging folder ours: any false return removes it.
bool unpack_and_publish(ModPackageManager& m, const std::vector<uint8_t>& archive,
                        const std::vector<ZipEntry>& entries, const fs::path& staging, ModPackage& package,
                        std::string* error) {
    std::error_code ec;
    mod_install_create_folders(staging, ec);
    if (ec) return fail(error, "cannot create staging directory: " + ec.message());

    std::vector<uint8_t> data;
    for (const ZipEntry& e : entries) {
        const fs::path target = mod_package_path(staging, e.name);
        if (e.is_directory) {
            mod_install_create_folders(target, ec);
            if (ec) return fail(error, "cannot create archive directory: " + ec.message());
            continue;
        }
        if (!zip_extract_entry(archive, e, data, error)) return false;
        // An archive may hold "a/b.txt" without an entry for "a", so the parent is created for
        // each file. A folder that already exists is no error.
        mod_install_create_folders(target.parent_path(), ec);
        if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
        if (!write_whole_file(target, data)) return fail(error, "cannot extract archive entry: " + e.name);
    }
    // Swapping with a temporary frees the buffer, whereas clear() would keep its capacity.
    std::vector<uint8_t>().swap(data);

    if (!ModPackageManager::read_manifest(staging / "manifest.toml", package, error)) return false;
    if (!m.allow_developer_features && !mod_package_strip_developer_features(package))
        return fail(error, "this package contains only developer-channel features, which are not available in this build");

    // The id and version become folder names; the manifest reader checks them, and this
    // check keeps the rename below inside installed/<id> whatever that reader accepts.
    const fs::path target = mod_installed_version_dir(m, package.id, package.version);
    if (target.empty()) return fail(error, "invalid package install path");
    const int present = something_at(target, ec);
    if (present < 0) return fail(error, "cannot check install path: " + ec.message());
    if (present > 0) return fail(error, "package version is already installed");
    // Only the parent is created, because the rename supplies the version folder itself.
    mod_install_create_folders(target.parent_path(), ec);
    if (ec) return fail(error, "cannot create package directory: " + ec.message());
    if (!fs_tree_rename(staging, target, ec)) return fail(error, "cannot publish installed package: " + ec.message());
    package.root = target;
    package.origin = MOD_ORIGIN_INSTALLED;
    return true;
}

bool install(ModPackageManager& m, const fs::path& archive_path, std::string* out_id, std::string* out_version,
             std::string* error) {
    std::vector<uint8_t> archive;
    if (!read_file_bytes(archive_path, archive, error)) return false;
    std::vector<ZipEntry> entries;
    if (!zip_read_directory(archive, entries, error)) return false;
    bool has_manifest = false;
    // The name must match exactly, so "x/manifest.toml" does not count, nor does a folder called
    // manifest.toml.
    for (const ZipEntry& e : entries) has_manifest |= !e.is_directory && e.name == "manifest.toml";
    if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");

    const fs::path staging_root = m.root / ".staging";
    std::error_code ec;
    mod_install_create_folders(staging_root, ec);
    if (ec) return fail(error, "cannot create install staging root: " + ec.message());
    // The same archive always maps to the same folder, so a run that was cut short blocks
    // that archive until its leftovers are removed, and they are never mistaken for ours.
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32(archive.data(), archive.size())));
    const int present = something_at(staging, ec);
    if (present < 0) return fail(error, "cannot check install path: " + ec.message());
    // This returns before the cleanup below is reached, so a folder that this run did not create
    // is left alone.
    if (present > 0) return fail(error, "install staging path already exists; remove " + staging.string());

    ModPackage package;
    bool ok = false;
    try {
        ok = unpack_and_publish(m, archive, entries, staging, package, error);
    } catch (const std::exception& ex) {
        ok = fail(error, ex.what());
    }
    if (!ok) {
        std::error_code ignored;
        // A failed removal is ignored so that the error text keeps the reason the install failed.
        fs::remove_all(staging, ignored);
        return false;
    }
    if (out_id) *out_id = package.id;
    if (out_version) *out_version = package.version;
    ModPackageVersions& versions = m.packages[package.id];
    // Copied first because the package is moved in the next statement, and the key must not refer
    // into it.
    const std::string version = package.version;
    versions.insert_or_assign(version, std::move(package));
    return true;
}

}  // namespace

bool mod_install_zip(ModPackageManager& m, const fs::path& archive, std::string* out_id, std::string* out_version,
                     std::string* error) {
    try {
        return install(m, archive, out_id, out_version, error);
    } catch (const std::exception& ex) {
        return fail(error, ex.what());
    }
}

}  // namespace TanveliskV4
