/*
 * Starts with no listener, so seam_note does nothing until one is installed.
 */
#include "runtime/core/seam_log.h"

SeamListener seam_listener = nullptr;
