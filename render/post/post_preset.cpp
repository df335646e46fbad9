#include "render/post/post_preset.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace {

void put(char* msg, int len, const char* fmt, ...) {
    if (msg == nullptr || len <= 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, size_t(len), fmt, ap);
    va_end(ap);
}

char* copy_text(const char* text, char* msg, int len) {
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out == nullptr) {
        put(msg, len, "out of memory");
        return nullptr;
    }
    std::memcpy(out, text, n + 1);
    return out;
}

// ---- Lexing -------------------------------------------------------------------------------

bool ends_token(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#'; }

// One line's reading position. ended: the last token stopped at LF, CR, NUL or '#', so every
// further argument is missing.
struct Cursor {
    const char* p;
    bool ended;
};

// Reads the next token into out (cap bytes, longer tokens cut; reading goes on to its end).
void token(Cursor& c, char* out, size_t cap) {
    out[0] = '\0';
    if (c.ended) return;
    while (*c.p == ' ' || *c.p == '\t') c.p++;
    size_t n = 0;
    while (!ends_token(*c.p)) {
        if (n + 1 < cap) out[n++] = *c.p;
        c.p++;
    }
    out[n] = '\0';
    const char e = *c.p;
    if (e == '\n' || e == '\r' || e == '\0' || e == '#') c.ended = true;
}

// ---- Parsing ------------------------------------------------------------------------------

struct Parser {
    PostPreset* out;
    ShaderResolver resolver;
    const char* dir;
    char error[200];   // the grammar message, before its line prefix
};

bool fail(Parser& ps, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(ps.error, sizeof ps.error, fmt, ap);
    va_end(ap);
    return false;
}

// Looks for name among passes [0, before); its index or -1.
int find_pass(const PostPreset& p, int before, const char* name) {
    for (int i = 0; i < before; i++)
        if (std::strcmp(p.passes[i].name, name) == 0) return i;
    return -1;
}

bool open_pass(Parser& ps, Cursor& c) {
    PostPreset& p = *ps.out;
    char name[32];
    token(c, name, sizeof name);
    if (p.pass_count >= PFX_MAX_PASSES) return fail(ps, "more than %d passes", PFX_MAX_PASSES);
    if (name[0] == '\0') return fail(ps, "pass needs a name");
    if (find_pass(p, p.pass_count, name) >= 0) return fail(ps, "duplicate pass '%s'", name);
    PostPresetPass& pass = p.passes[p.pass_count++];
    pass = PostPresetPass{};
    std::memcpy(pass.name, name, sizeof name);
    pass.scale = 1.0f;
    return true;
}

bool shader_line(Parser& ps, PostPresetPass& pass, Cursor& c) {
    char arg[512];
    token(c, arg, sizeof arg);
    if (arg[0] == '\0') return fail(ps, "shader needs an argument");
    std::free(pass.shader);
    pass.shader = nullptr;
    char m[160] = {};
    pass.shader = ps.resolver(arg, ps.dir, m, sizeof m);
    if (pass.shader == nullptr) return fail(ps, "%s", m);
    return true;
}

bool input_line(Parser& ps, PostPresetPass& pass, int index, Cursor& c) {
    PostPreset& p = *ps.out;
    char sampler[32], source[32];
    token(c, sampler, sizeof sampler);
    token(c, source, sizeof source);
    if (sampler[0] == '\0' || source[0] == '\0') return fail(ps, "input <sampler> <source>");
    if (pass.input_count >= PFX_MAX_INPUTS) return fail(ps, "more than %d inputs", PFX_MAX_INPUTS);
    int32_t src;
    if (std::strcmp(source, "source") == 0) {
        src = PFX_SOURCE;
    } else if (std::strcmp(source, "source_down") == 0) {
        src = PFX_SOURCE_DOWN;
    } else if (std::strcmp(source, "mask") == 0) {
        src = PFX_MASK;
        p.reads_mask = 1;
    } else if (std::strcmp(source, "previous") == 0) {
        if (index == 0) return fail(ps, "the first pass has no previous");
        src = index - 1;
    } else {
        src = find_pass(p, index, source);
        if (src < 0) return fail(ps, "unknown input '%s' (source, mask, previous or an earlier pass)", source);
    }
    PostPassInput& in = pass.inputs[pass.input_count++];
    std::memcpy(in.sampler, sampler, sizeof sampler);
    in.source = src;
    return true;
}

// A word that must be one of two; the index of the match, or -1.
int choice(Cursor& c, const char* first, const char* second) {
    char w[16];
    token(c, w, sizeof w);
    if (std::strcmp(w, first) == 0) return 0;
    if (std::strcmp(w, second) == 0) return 1;
    return -1;
}

bool uniform_line(Parser& ps, PostPresetPass& pass, Cursor& c) {
    if (pass.uniform_count >= PFX_MAX_UNIFORMS) return fail(ps, "more than %d uniforms", PFX_MAX_UNIFORMS);
    char name[32];
    token(c, name, sizeof name);
    if (name[0] == '\0') return fail(ps, "uniform needs a name");
    float values[4] = {0, 0, 0, 0};
    int count = 0;
    for (; count < 4; count++) {
        char v[32];
        token(c, v, sizeof v);
        if (v[0] == '\0') break;
        char* end = nullptr;
        const float f = std::strtof(v, &end);
        if (end != v + std::strlen(v)) return fail(ps, "bad number '%s'", v);
        values[count] = f;
    }
    if (count == 0) return fail(ps, "uniform '%s' needs 1..4 values", name);
    PostPassUniform& u = pass.uniforms[pass.uniform_count++];
    std::memcpy(u.name, name, sizeof name);
    u.count = count;
    std::memcpy(u.values, values, sizeof values);
    return true;
}

// One directive inside a pass (the last opened one).
bool pass_directive(Parser& ps, const char* word, Cursor& c) {
    PostPreset& p = *ps.out;
    const int index = p.pass_count - 1;
    PostPresetPass& pass = p.passes[index];
    if (std::strcmp(word, "shader") == 0) return shader_line(ps, pass, c);
    if (std::strcmp(word, "input") == 0) return input_line(ps, pass, index, c);
    if (std::strcmp(word, "uniform") == 0) return uniform_line(ps, pass, c);
    if (std::strcmp(word, "scale") == 0) {
        char v[32];
        token(c, v, sizeof v);
        const float s = v[0] ? std::strtof(v, nullptr) : 0.0f;
        if (!(s > 0.0f && s <= 4.0f)) return fail(ps, "scale must be in (0, 4]");
        pass.scale = s;
        return true;
    }
    struct Word {
        const char *word, *first, *second, *message;
        int32_t PostPresetPass::*field;
    };
    static const Word words[] = {
        {"format", "rgba8", "rgba16f", "format must be rgba8 or rgba16f", &PostPresetPass::format},
        {"filter", "linear", "nearest", "filter must be linear or nearest", &PostPresetPass::filter},
        {"blend", "replace", "screen", "blend must be replace or screen", &PostPresetPass::blend},
        {"generated", "run", "reuse", "generated must be reuse or run", &PostPresetPass::generated},
    };
    for (const Word& w : words) {
        if (std::strcmp(word, w.word) != 0) continue;
        const int v = choice(c, w.first, w.second);
        if (v < 0) return fail(ps, "%s", w.message);
        pass.*w.field = v;
        return true;
    }
    return fail(ps, "unknown directive '%s'", word);
}

void clear_preset(PostPreset* p) {
    pfx_free(p);
    char name[32];
    std::memcpy(name, p->name, sizeof name);
    std::memset(p, 0, sizeof *p);
    std::memcpy(p->name, name, sizeof name);
}

int parse_failed(PostPreset* out, char* msg, int len, const char* text) {
    clear_preset(out);
    put(msg, len, "%s", text);
    return 0;
}

}  // namespace

int pfx_parse(const char* text, const char* name, ShaderResolver resolver, const char* dir, PostPreset* out,
              char* msg, int msg_len) {
    std::memset(out, 0, sizeof *out);
    std::snprintf(out->name, sizeof out->name, "%s", name ? name : "");
    Parser ps{out, resolver ? resolver : pfx_builtin_shader, dir, {}};
    if (text == nullptr) text = "";
    bool header = false;
    int line = 0;
    char prefixed[256];
    for (const char* at = text; *at != '\0';) {
        line++;
        Cursor c{at, false};
        char word[32];
        token(c, word, sizeof word);
        bool ok = true;
        if (word[0] == '\0') {
            // blank or comment line
        } else if (!header) {
            char version[16];
            token(c, version, sizeof version);
            if (std::strcmp(word, "pfx") != 0 || std::strcmp(version, "1") != 0)
                ok = fail(ps, "expected 'pfx 1' first");
            header = true;
        } else if (std::strcmp(word, "pass") == 0) {
            ok = open_pass(ps, c);
        } else if (out->pass_count == 0) {
            ok = fail(ps, "'%s' outside a pass", word);
        } else {
            ok = pass_directive(ps, word, c);
        }
        if (!ok) {
            std::snprintf(prefixed, sizeof prefixed, "line %d: %s", line, ps.error);
            return parse_failed(out, msg, msg_len, prefixed);
        }
        const char* lf = std::strchr(at, '\n');
        at = lf ? lf + 1 : at + std::strlen(at);
    }
    if (!header || out->pass_count == 0) {
        std::snprintf(prefixed, sizeof prefixed, "line %d: %s", line, header ? "no passes" : "empty preset");
        return parse_failed(out, msg, msg_len, prefixed);
    }
    for (int i = 0; i < out->pass_count; i++) {
        if (out->passes[i].shader != nullptr) continue;
        std::snprintf(prefixed, sizeof prefixed, "pass '%s' has no shader", out->passes[i].name);
        return parse_failed(out, msg, msg_len, prefixed);
    }
    PostPresetPass& last = out->passes[out->pass_count - 1];
    last.scale = 1.0f;
    last.generated = 0;
    for (int i = 0; i + 1 < out->pass_count; i++) {
        if (out->passes[i].blend == 0) continue;
        std::snprintf(prefixed, sizeof prefixed, "pass '%s': only the last pass may blend", out->passes[i].name);
        return parse_failed(out, msg, msg_len, prefixed);
    }
    return 1;
}

char* pfx_builtin_shader(const char* arg, const char*, char* msg, int msg_len) {
    static const char prefix[] = "builtin:";
    if (std::strncmp(arg, prefix, sizeof prefix - 1) != 0) {
        put(msg, msg_len, "built-in presets take built-in shaders only: '%s'", arg);
        return nullptr;
    }
    const char* bare = arg + sizeof prefix - 1;
    const char* body = pfx_builtin_shader_text(bare);
    if (body == nullptr) {
        put(msg, msg_len, "unknown built-in shader '%s'", bare);
        return nullptr;
    }
    return copy_text(body, msg, msg_len);
}

namespace {

// A shader named by a user preset must lie inside the preset's folder: no absolute path and no
// ".." component (either separator counts, since presets may come from other systems).
bool stays_inside(const char* arg) {
    if (arg[0] == '/' || arg[0] == '\\') return false;
    const char* part = arg;
    for (const char* p = arg;; p++) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == '\0') return true;
            part = p + 1;
        }
    }
}

}  // namespace

char* pfx_file_shader(const char* arg, const char* dir, char* msg, int msg_len) {
    if (std::strncmp(arg, "builtin:", 8) == 0) return pfx_builtin_shader(arg, dir, msg, msg_len);
    if (!stays_inside(arg)) {
        put(msg, msg_len, "shader '%s' must be a file inside the preset's folder", arg);
        return nullptr;
    }
    char path[1024];
    if (dir == nullptr || dir[0] == '\0')
        std::snprintf(path, sizeof path, "%s", arg);
    else
        std::snprintf(path, sizeof path, "%s/%s", dir, arg);
    return pfx_read_file(path, msg, msg_len);
}

char* pfx_read_file(const char* path, char* msg, int msg_len) {
    std::vector<uint8_t> bytes;
    bool truncated = false;
    if (!fs_read_file(path, bytes, PFX_MAX_FILE, nullptr, &truncated)) {
        put(msg, msg_len, "cannot open '%s'", path);
        return nullptr;
    }
    if (truncated) {
        put(msg, msg_len, "'%s' too large", path);
        return nullptr;
    }
    char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (out == nullptr) {
        put(msg, msg_len, "out of memory");
        return nullptr;
    }
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return out;
}

int pfx_load_file(const char* path, PostPreset* out, char* msg, int msg_len) {
    std::memset(out, 0, sizeof *out);
    char text_path[1024];
    std::snprintf(text_path, sizeof text_path, "%s", path ? path : "");
    char* text = pfx_read_file(text_path, msg, msg_len);
    if (text == nullptr) return 0;
    char dir[1024];
    std::memcpy(dir, text_path, sizeof dir);
    char* slash = std::strrchr(dir, '/');
    char* back = std::strrchr(dir, '\\');
    char* cut = slash > back ? slash : back;
    if (cut != nullptr)
        *cut = '\0';
    else
        dir[0] = '\0';
    const int ok = pfx_parse(text, text_path, pfx_file_shader, dir, out, msg, msg_len);
    std::free(text);
    return ok;
}

void pfx_free(PostPreset* preset) {
    if (preset == nullptr) return;
    for (PostPresetPass& pass : preset->passes) {
        std::free(pass.shader);
        pass.shader = nullptr;
    }
    preset->pass_count = 0;
}

int pfx_load_builtin(const char* name, PostPreset* out, char* msg, int msg_len) {
    const char* text = name ? pfx_builtin_preset_text(name) : nullptr;
    if (text == nullptr) {
        std::memset(out, 0, sizeof *out);
        put(msg, msg_len, "unknown preset '%s'", name ? name : "");
        return 0;
    }
    return pfx_parse(text, name, pfx_builtin_shader, nullptr, out, msg, msg_len);
}

int pfx_set_uniform(PostPreset* preset, const char* name, int count, const float* values) {
    if (preset == nullptr || name == nullptr || count < 1) return 0;
    const int n = count > 4 ? 4 : count;
    int changed = 0;
    for (int i = 0; i < preset->pass_count && i < PFX_MAX_PASSES; i++) {
        PostPresetPass& pass = preset->passes[i];
        for (int k = 0; k < pass.uniform_count && k < PFX_MAX_UNIFORMS; k++) {
            PostPassUniform& u = pass.uniforms[k];
            if (std::strcmp(u.name, name) != 0) continue;
            u.count = n;
            for (int j = 0; j < n; j++) u.values[j] = values[j];
            changed++;
        }
    }
    return changed;
}
