// Feature activation: turns a resolved mod plan into the running one. It reports features
// switched on because others need them, proves that every disc range an overlay replaces still
// holds the stock bytes, builds (or finds in the cache) the derived disc an xdelta3 delta
// describes, saves the selection when asked, installs the plan and indexes its disc writes by
// sector for the CD-ROM path. Each phase is a timed launch stage.
#pragma once
#include <string>

#include "mods/mod_resolution.h"

// Takes the plan over. False with the reason in the runtime's last_error and in *error_out (when
// given); a failure before the plan is installed leaves the previous active plan, indexes and
// derived disc as they were. The derived-disc cache is reused only when its SHA-256 is the
// declared one, and the plan fingerprint that names it must be 64 lower-case hex digits.
bool mod_features_activate(TanveliskV4::ModResolution plan, bool save_selection, bool netplay_checks,
                           std::string* error_out);
