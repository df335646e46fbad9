// NOT YET BUILT: no OpenGL renderer exists, so the GL side is never ready.
#include "runtime/gpu/backend.h"

int gl_backend_ready() { return 0; }
