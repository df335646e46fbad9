#include "render/textures/dump_writer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "platform/fs_exclusive.h"
#include "render/textures/png_writer.h"

namespace fs = std::filesystem;

namespace {

uint64_t steady_nanoseconds() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Stores text as the failure; false for the caller to return.
bool fail(std::string& error, const char* text) {
    try {
        error = text;
    } catch (...) {
        error.clear();  // the caller still sees the failure
    }
    return false;
}

// Removes the temporary file on every way out unless it was published.
struct TempFile {
    std::string path;
    bool exists = false;
    ~TempFile() {
        if (exists) std::remove(path.c_str());
    }
};

}  // namespace

std::atomic<uint64_t> dump_temp_counter{steady_nanoseconds()};
std::mutex dump_png_lock;

bool dump_write_job(const DumpJob& job, std::string& error) {
    TempFile temp;
    try {
        temp.path = job.target.string() + ".partial-" + std::to_string(dump_temp_counter.fetch_add(1) + 1);

        std::error_code ec;
        const fs::path folder = job.target.parent_path();
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (ec) {
            error = "cannot create texture dump directory: " + ec.message();
            return false;
        }
        // Whatever is there already (a file from an earlier run, or something unreadable) is
        // left alone, and the job is done.
        if (fs::status(job.target, ec).type() != fs::file_type::not_found) return true;

        std::FILE* stream = fs_create_new(temp.path);
        if (!stream) return fail(error, "cannot create temporary texture dump PNG");
        temp.exists = true;
        bool written;
        {
            std::lock_guard<std::mutex> lock(dump_png_lock);
            written = job.image && png_write_image(stream, *job.image);
        }
        const bool closed = fs_close_synced(stream);
        if (!written || !closed) return fail(error, "cannot write texture dump PNG");

        const int result = fs_rename_noreplace(temp.path.c_str(), job.target.c_str());
        if (result == 0) {
            temp.exists = false;
            return true;
        }
        // Another writer published the same name first: theirs stays, and that is no failure.
        if (result == EEXIST) return true;
        return fail(error, "cannot publish texture dump PNG");
    } catch (const std::bad_alloc&) {
        return fail(error, "texture dump allocation failed");
    } catch (const std::exception& e) {
        return fail(error, e.what());
    } catch (...) {
        return fail(error, "texture dump allocation failed");
    }
}
