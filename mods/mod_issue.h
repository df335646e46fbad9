// One structured problem report of mod resolution: what went wrong, what it concerns, and the
// two sides (the package and feature that reported, and the other package and feature).
#pragma once
#include <string>

namespace TanveliskV4 {

struct ModIssue {
    std::string message;            // the same text also goes to the list of error texts
    std::string key;                // e.g. "requirement:<package>/<feature>"
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
};

}  // namespace TanveliskV4
