// Dump history: the names written in one dump session, so that each is written once. It keeps
// the 8,192 most recent names; adding one more forgets the oldest.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "render/textures/texture_pack_records.h"

constexpr size_t kDumpHistoryNamesMax = 8192;

// A new empty history (hash set at load factor 1). Throws std::bad_alloc.
std::shared_ptr<DumpHistory> dump_history_create();
bool dump_history_has(const DumpHistory& history, const std::string& name);
// Adds name (nothing when it is held already), first forgetting the oldest name when 8,192 are
// held. Throws std::bad_alloc.
void dump_history_add(DumpHistory& history, const std::string& name);
