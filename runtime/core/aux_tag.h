// The auxiliary tag word the generated code reads (the CPU context's status register).
#pragma once
#include <cstdint>

void aux_tag_ptr_set(uint32_t* word);   // not built yet: nothing reads the tag
