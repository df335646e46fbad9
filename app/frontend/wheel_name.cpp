/*
 * Folds a device name to lower case and looks for any of a fixed list of keywords in it.
 */
#include "app/frontend/wheel_name.h"

#include <cctype>
#include <string>

bool is_wheel_controller_name(const char* name) {
    if (!name || !*name) return false;
    std::string s = name;
    // std::tolower is undefined for negative values, which non-ASCII bytes give where char is
    // signed.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    static const char* const kKeywords[] = {"wheel", "g29",  "g920", "g923",       "g27",          "g25",
                                            "driving force", "t150", "t300", "t500", "t248", "tx racing",
                                            "thrustmaster",  "fanatec", "moza"};
    for (const char* k : kKeywords)
        if (s.find(k) != std::string::npos) return true;
    return false;
}
