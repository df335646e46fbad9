/*
 * Remembers dump names in two containers with the same content: a hash set answers lookups, a
 * queue in arrival order yields the oldest name to forget. source_dump asks before decoding;
 * queue_job adds under the worker lock.
 */
#include "render/textures/dump_history.h"

std::shared_ptr<DumpHistory> dump_history_create() {
    auto history = std::make_shared<DumpHistory>();
    history->names.max_load_factor(1.0f);
    return history;
}

bool dump_history_has(const DumpHistory& history, const std::string& name) { return history.names.count(name) != 0; }

void dump_history_add(DumpHistory& history, const std::string& name) {
    // A repeated name keeps its old place in the queue.
    if (dump_history_has(history, name)) return;
    if (history.order.size() >= kDumpHistoryNamesMax) {
        history.names.erase(history.order.front());
        history.order.pop_front();
    }
    history.order.push_back(name);
    try {
        history.names.insert(name);
    } catch (...) {
        history.order.pop_back();  // both hold the same names, always
        throw;
    }
}
