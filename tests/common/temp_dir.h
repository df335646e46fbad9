// A scratch folder for one test: a fresh, uniquely named folder under the system temporary
// folder, created by the constructor and removed with everything in it by the destructor.
#pragma once
#include <filesystem>
#include <string>

class ScopedTempDir {
public:
    // The folder's name starts with prefix; a random suffix makes it unique. Throws
    // std::runtime_error when no folder can be created.
    explicit ScopedTempDir(const std::string& prefix = "tanvelisk-test");
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Full name of an entry inside the folder.
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Makes a named pipe at path (with the system's mkfifo program); true on success. Readers that
// expect a file must refuse one rather than wait for a writer.
bool make_fifo(const std::string& path);
