#include "platform/shared_lib.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

bool read_at(int fd, uint64_t file_size, uint64_t offset, void* out, uint64_t size) {
    if (offset > file_size || size > file_size - offset) return false;
    uint8_t* p = static_cast<uint8_t*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size_t(size), off_t(offset));
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= uint64_t(n);
    }
    return true;
}

// Owned by this user or root, and not writable by group or others.
bool owner_ok(const struct stat& st) {
    return (st.st_uid == ::getuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool shlib_final_path(const std::string& path, std::string* out) {
    if (path.empty()) return false;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) == nullptr) return false;
    *out = buf;
    return true;
}

int shlib_open(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

void shlib_close_fd(int fd) {
    if (fd >= 0) ::close(fd);
}

bool shlib_fd_final_path(int fd, std::string* out) {
    char link[64], buf[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    if (n <= 0 || buf[0] != '/') return false;
    out->assign(buf, size_t(n));
    return true;
}

bool shlib_path_inside(const std::string& final_path, const std::string& root) {
    if (root.empty() || final_path.size() <= root.size() + 1) return false;
    if (final_path.compare(0, root.size(), root) != 0) return false;
    // The root "/" itself ends in the separator.
    if (root == "/") return true;
    return final_path[root.size()] == '/';
}

bool shlib_fd_trusted(int fd, const std::string& final_path, const std::string& root, std::string* why) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return fail(why, std::string("cannot stat: ") + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(why, "not a regular file");
    if (!owner_ok(st)) return fail(why, "file owned by another user or writable by group or others");
    if (!shlib_path_inside(final_path, root)) return fail(why, "outside the cache root");
    std::string dir = final_path.substr(0, final_path.rfind('/'));
    for (;;) {
        struct stat ds;
        if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return fail(why, "folder " + dir + " unreadable");
        if (!owner_ok(ds)) return fail(why, "folder " + dir + " owned by another user or writable by group or others");
        if (dir.size() <= root.size()) break;
        dir.resize(dir.rfind('/'));
        if (dir.empty()) dir = "/";
    }
    return true;
}

bool shlib_fd_exports(int fd, std::vector<std::string>* names, std::string* why) {
    names->clear();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail(why, "not a regular file");
    const uint64_t size = uint64_t(st.st_size);
    Elf64_Ehdr eh;
    if (!read_at(fd, size, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return fail(why, "not an ELF file");
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_X86_64 ||
        eh.e_type != ET_DYN)
        return fail(why, "not a shared object of this machine");
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096)
        return fail(why, "no section table");
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!read_at(fd, size, eh.e_shoff, sh.data(), uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return fail(why, "section table past the end of the file");
    for (const Elf64_Shdr& s : sh) {
        if (s.sh_type != SHT_DYNSYM) continue;
        if (s.sh_entsize != sizeof(Elf64_Sym) || s.sh_link >= sh.size()) return fail(why, "malformed symbol table");
        const Elf64_Shdr& strs = sh[s.sh_link];
        if (strs.sh_type != SHT_STRTAB || strs.sh_size > (64u << 20) || s.sh_size > (64u << 20))
            return fail(why, "malformed symbol table");
        std::vector<char> str(strs.sh_size + 1, 0);
        std::vector<Elf64_Sym> syms(s.sh_size / sizeof(Elf64_Sym));
        if (!read_at(fd, size, strs.sh_offset, str.data(), strs.sh_size) ||
            !read_at(fd, size, s.sh_offset, syms.data(), syms.size() * sizeof(Elf64_Sym)))
            return fail(why, "symbol table past the end of the file");
        for (const Elf64_Sym& sym : syms) {
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (sym.st_name == 0 || sym.st_name >= strs.sh_size) continue;
            const char* name = &str[sym.st_name];
            names->emplace_back(name, ::strnlen(name, strs.sh_size - sym.st_name));
        }
        return true;
    }
    return fail(why, "no dynamic symbol table");
}

void* shlib_load_fd(int fd, std::string* error) {
    // The dynamic loader takes a name it has seen before for the library it loaded under that
    // name, so "/proc/self/fd/N" must never be reused: the descriptor is duplicated to a number
    // no earlier load used.
    static std::mutex lock;
    static std::set<int> used;
    std::lock_guard<std::mutex> hold(lock);
    int start = 64;
    for (int tries = 0; tries < 100000; ++tries) {
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, start);
        if (dup < 0) break;
        if (!used.insert(dup).second) {
            ::close(dup);
            start = dup + 1;
            continue;
        }
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", dup);
        void* lib = shlib_load_path(link, error);
        ::close(dup);
        return lib;
    }
    if (error) *error = "no descriptor number left to load through";
    return nullptr;
}

void* shlib_load_path(const std::string& path, std::string* error) {
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr && error) {
        const char* e = ::dlerror();
        *error = e ? e : "unknown loader error";
    }
    return lib;
}

void* shlib_symbol(void* lib, const char* name) { return lib ? ::dlsym(lib, name) : nullptr; }

void shlib_unload(void* lib) {
    if (lib) ::dlclose(lib);
}
