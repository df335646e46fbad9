// Not built yet: no generated code reads the auxiliary tag, so the pointer is not kept.
#include "runtime/core/aux_tag.h"

void aux_tag_ptr_set(uint32_t*) {}
