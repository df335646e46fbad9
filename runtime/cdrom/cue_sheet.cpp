// Cue sheet parser. Keywords match in any letter case (lines are compared upper-cased);
// file names are taken as written. Numbers are read with overflow checks: a line whose
// numbers do not fit is not understood and is ignored like any other unknown line.
#include "runtime/cdrom/cue_sheet.h"

#include "runtime/cdrom/disc_path.h"

#include "platform/fs.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// A cue sheet is a few kilobytes; anything far larger is not one, and reading it whole
// would only cost memory.
constexpr size_t kMaxCueBytes = 1 << 20;

// Times above this are not disc positions (a CD holds well under 2^24 sectors); refusing
// them keeps every later sum far from overflow.
constexpr uint64_t kMaxCueSectors = 0x00FFFFFF;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// A cursor over one line with the parts of scanf the grammar uses.
struct Scan {
    const char* p;
    void ws() { while (*p && is_blank(*p)) p++; }
    bool lit(const char* s) {
        size_t n = std::strlen(s);
        if (std::strncmp(p, s, n) != 0) return false;
        p += n;
        return true;
    }
    bool ch(char c) {
        if (*p != c) return false;
        p++;
        return true;
    }
    // Optional sign and decimal digits after optional blanks; false on overflow of i32.
    bool integer(int32_t* out) {
        ws();
        bool neg = false;
        if (*p == '+' || *p == '-') { neg = (*p == '-'); p++; }
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        int64_t v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + (*p - '0');
            if (v > int64_t(0x7FFFFFFF) + 1) return false;
            p++;
        }
        if (neg) v = -v;
        if (v > 0x7FFFFFFF || v < -int64_t(0x7FFFFFFF) - 1) return false;
        *out = int32_t(v);
        return true;
    }
    // Up to max non-blank characters after optional blanks.
    bool word(std::string* out, size_t max) {
        ws();
        const char* s = p;
        while (*p && !is_blank(*p) && size_t(p - s) < max) p++;
        if (p == s) return false;
        out->assign(s, size_t(p - s));
        return true;
    }
    // mm:ss:ff with no negative part, in sectors.
    bool time(uint32_t* sectors) {
        int32_t mm, ss, ff;
        if (!integer(&mm) || !ch(':') || !integer(&ss) || !ch(':') || !integer(&ff)) return false;
        if (mm < 0 || ss < 0 || ff < 0) return false;
        uint64_t v = uint64_t(mm) * 4500 + uint64_t(ss) * 75 + uint64_t(ff);
        if (v > kMaxCueSectors) return false;
        *sectors = uint32_t(v);
        return true;
    }
};

// The first whitespace-separated word of text, and where the text after it begins.
bool first_word(const std::string& text, size_t from, std::string* word, size_t* end) {
    size_t i = from;
    while (i < text.size() && is_blank(text[i])) i++;
    size_t s = i;
    while (i < text.size() && !is_blank(text[i])) i++;
    if (i == s) return false;
    *word = text.substr(s, i - s);
    *end = i;
    return true;
}

bool equals_nocase(const std::string& a, const char* b) {
    return ascii_upper(a) == b;
}

// A FILE line: its first word is the keyword FILE (followed by a blank or a quote).
bool file_keyword(const std::string& upper, size_t* after) {
    size_t i = 0;
    while (i < upper.size() && is_blank(upper[i])) i++;
    if (upper.compare(i, 4, "FILE") != 0) return false;
    i += 4;
    if (i < upper.size() && !is_blank(upper[i]) && upper[i] != '"') return false;
    *after = i;
    return true;
}

// Reads the whole sheet; false when it is not a regular file or cannot be read as a text of
// reasonable size.
bool read_cue_text(const std::string& path, std::string* text) {
    std::vector<uint8_t> bytes;
    bool longer = false;
    if (!fs_read_file(path, bytes, kMaxCueBytes, nullptr, &longer) || longer) return false;
    text->assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

uint32_t cue_time_to_sectors(uint32_t mm, uint32_t ss, uint32_t ff) {
    return mm * 4500 + ss * 75 + ff;
}

CueSheet cue_sheet_parse(const std::string& cue_path) {
    CueSheet sheet;
    std::string text;
    if (!read_cue_text(cue_path, &text)) return sheet;
    sheet.ok = 1;
    const std::string folder = path_folder(cue_path);

    // Pending state. A FILE line between a TRACK and its INDEX 01 keeps the pending track:
    // multi-file sheets put the next track's pregap (INDEX 00) at the end of the previous file.
    int32_t  pending_track = 0;
    bool     has_pending = false;
    uint8_t  pending_audio = 0;
    uint32_t pending_size = 0;
    uint32_t pending_index0 = 0;
    uint8_t  pending_has_index0 = 0;
    size_t   pending_index0_file = 0;
    uint32_t pending_pregap = 0;
    bool     has_completed = false;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = (nl == std::string::npos) ? text.size() : nl;
        std::string line = text.substr(pos, end - pos);
        pos = (nl == std::string::npos) ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An embedded NUL ends the line for matching, as it would for a C string.
        size_t nul = line.find('\0');
        if (nul != std::string::npos) line.resize(nul);
        const std::string upper = ascii_upper(line);

        size_t after = 0;
        if (file_keyword(upper, &after)) {
            std::string name, type;
            bool have_name = false;
            size_t q1 = line.find('"', after);
            if (q1 != std::string::npos) {
                size_t q2 = line.find('"', q1 + 1);
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    name = line.substr(q1 + 1, q2 - q1 - 1);
                    have_name = true;
                    size_t e;
                    first_word(line, q2 + 1, &type, &e);
                }
            } else {
                size_t e;
                if (first_word(line, after, &name, &e)) {
                    have_name = true;
                    first_word(line, e, &type, &e);
                }
            }
            if (have_name) {
                CueFile f;
                f.name = name;
                f.binary = equals_nocase(type, "BINARY") ? 1 : 0;
                f.path = cue_resolve_file_path(folder, name);
                f.exists = fs_is_file(f.path) ? 1 : 0;
                sheet.files.push_back(std::move(f));
            }
            has_completed = false;
            continue;
        }

        Scan s{upper.c_str()};
        s.ws();
        int32_t number;
        std::string mode;
        if (s.lit("TRACK") && s.integer(&number) && s.word(&mode, 31)) {
            has_pending = true;
            pending_track = number;
            if (mode.find("AUDIO") != std::string::npos) {
                pending_audio = 1;
                pending_size = 2352;
            } else {
                pending_audio = 0;
                pending_size = 0;
                size_t slash = mode.find('/');
                if (slash != std::string::npos) {
                    Scan n{mode.c_str() + slash + 1};
                    int32_t v;
                    if (n.integer(&v) && (v == 2048 || v == 2336 || v == 2352)) pending_size = uint32_t(v);
                }
            }
            pending_index0 = 0;
            pending_has_index0 = 0;
            pending_pregap = 0;
            has_completed = false;
            continue;
        }

        s = Scan{upper.c_str()};
        s.ws();
        uint32_t t;
        if (s.lit("PREGAP") && s.time(&t)) {
            if (has_pending && pending_track > 0) pending_pregap = t;
            continue;
        }

        s = Scan{upper.c_str()};
        s.ws();
        if (s.lit("POSTGAP") && s.time(&t)) {
            if (has_completed && !sheet.tracks.empty()) sheet.tracks.back().postgap = t;
            continue;
        }

        s = Scan{upper.c_str()};
        s.ws();
        int32_t index;
        if (s.lit("INDEX") && s.integer(&index) && s.time(&t)) {
            if (!has_pending || pending_track <= 0 || sheet.files.empty()) continue;
            if (index == 0) {
                pending_index0 = t;
                pending_has_index0 = 1;
                pending_index0_file = sheet.files.size() - 1;
            } else if (index == 1) {
                CueTrack tr;
                tr.number = pending_track;
                tr.audio = pending_audio;
                tr.file_index = sheet.files.size() - 1;
                tr.index1 = t;
                tr.index0 = pending_index0;
                tr.has_index0 = pending_has_index0;
                tr.index0_file = pending_has_index0 ? pending_index0_file : tr.file_index;
                tr.pregap = pending_pregap;
                tr.postgap = 0;
                tr.sector_size = pending_size;
                sheet.tracks.push_back(tr);
                has_completed = true;
                has_pending = false;
                pending_track = 0;
            }
            continue;
        }
        // REM, TITLE, PERFORMER, CATALOG, FLAGS, ISRC and anything else: ignored.
    }
    return sheet;
}

std::string cue_resolve_file_path(const std::string& cue_folder, const std::string& name) {
    std::string n(name);
    for (char& c : n)
        if (c == '\\') c = '/';

    // A name that leaves the cue's folder (absolute, a drive letter, or a ".." part) is looked
    // for by its file name next to the cue: sheets made on another machine often carry such
    // paths, and the disc's files belong beside their sheet.
    bool leaves = !n.empty() && n[0] == '/';
    if (n.size() >= 2 && n[1] == ':' && std::isalpha(static_cast<unsigned char>(n[0]))) leaves = true;
    for (size_t i = 0; i < n.size() && !leaves;) {
        size_t j = n.find('/', i);
        if (j == std::string::npos) j = n.size();
        if (n.compare(i, j - i, "..") == 0 && j - i == 2) leaves = true;
        i = j + 1;
    }
    if (leaves) {
        size_t cut = n.find_last_of('/');
        n = (cut == std::string::npos) ? n.substr(n.size() >= 2 && n[1] == ':' ? 2 : 0) : n.substr(cut + 1);
        if (n == "..") n.clear();
    }

    std::string joined = cue_folder.empty() ? n : (cue_folder.back() == '/' ? cue_folder + n : cue_folder + "/" + n);
    if (n.empty()) return joined;
    if (fs_entry_exists(joined)) return joined;

    // Not there as written: the same name in another letter case in that folder.
    std::string folder = path_folder(joined);
    size_t cut_at = joined.find_last_of('/');
    std::string want = (cut_at == std::string::npos) ? joined : joined.substr(cut_at + 1);
    if (fs_is_dir(folder.empty() ? std::string(".") : folder)) {
        std::string want_u = ascii_upper(want);
        for (const std::string& entry : fs_list_dir(folder)) {
            size_t cut = entry.find_last_of('/');
            std::string fname = (cut == std::string::npos) ? entry : entry.substr(cut + 1);
            if (fname.size() == want.size() && ascii_upper(fname) == want_u)
                return folder.empty() ? fname : (folder == "/" ? "/" + fname : folder + "/" + fname);
        }
    }
    return joined;
}

bool cue_sheet_is_complete(const CueSheet& sheet) {
    if (!sheet.ok || sheet.files.empty()) return false;
    for (const CueFile& f : sheet.files)
        if (!f.binary || !f.exists) return false;
    return true;
}

bool cue_sheet_has_non_binary(const CueSheet& sheet) {
    for (const CueFile& f : sheet.files)
        if (!f.binary) return true;
    return false;
}

size_t cue_sheet_first_data_file(const CueSheet& sheet) {
    for (const CueTrack& t : sheet.tracks)
        if (!t.audio && t.file_index < sheet.files.size()) return t.file_index;
    return 0;
}

void cue_file_destroy(CueFile& file) {
    std::string().swap(file.name);
    std::string().swap(file.path);
}

void cue_sheet_destroy(CueSheet& sheet) {
    for (CueFile& f : sheet.files) cue_file_destroy(f);
    std::vector<CueFile>().swap(sheet.files);
    std::vector<CueTrack>().swap(sheet.tracks);
}
