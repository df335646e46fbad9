// Building blocks of the debug command golden tables: request lines, the fixed reply heads,
// a table that numbers its rows, and a working folder that is the diagnostics folder for a test.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "debug_session_testlib.h"

// {"cmd":"<cmd>","id":<id>[,<fields>]}
std::string debug_request(const std::string& cmd, int id, const std::string& fields = "");
std::string ok_line(int id);                                   // {"id":<id>,"ok":true} and a line feed
std::string ok_head(int id);                                   // {"id":<id>,"ok":true,
std::string error_line(int id, const std::string& text);       // the error reply with its line feed

// Rows with ids 1, 2, ... in the order added.
struct GoldenTable {
    std::vector<GoldenRow> rows;
    int id = 0;
    void add(const std::string& cmd, const std::string& fields, const std::string& expect) {
        ++id;
        rows.push_back({debug_request(cmd, id, fields), expect});
    }
};

// A fresh temporary folder as the working and diagnostics folder while it lives.
struct DiagFolderScope {
    ScopedTempDir dir;
    std::filesystem::path old_dir;
    DiagFolderScope();
    ~DiagFolderScope();
};
