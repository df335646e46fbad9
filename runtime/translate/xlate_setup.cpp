// NOT YET BUILT: translation tables. Nothing is loaded, so every guest string stays as it is.
#include "runtime/translate/xlate_setup.h"

#include "runtime/core/seam_log.h"

void xlate_init(const std::string&, const std::string&) { seam_note("xlate_init"); }
void xlate_set_language(const std::string&) { seam_note("xlate_set_language"); }
