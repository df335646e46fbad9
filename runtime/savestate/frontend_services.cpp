/*
 * Forwards save-state events to the attached frontend table, checking the table and then the
 * single operation, so a frontend may leave entries null. Only the pointer is kept: the table must
 * outlive its attachment.
 */
#include "runtime/savestate/frontend_services.h"

namespace {
const SavestateFrontendOps* frontend = nullptr;
}

void savestate_frontend_set(const SavestateFrontendOps* ops) { frontend = ops; }

void savestate_frontend_state_loaded() {
    if (frontend != nullptr && frontend->on_state_loaded != nullptr) frontend->on_state_loaded();
}

void savestate_frontend_toast(int op, int slot, int ok) {
    if (frontend != nullptr && frontend->slot_toast != nullptr) frontend->slot_toast(op, slot, ok);
}

void savestate_frontend_notice(int op, int slot, const char* text) {
    if (frontend != nullptr && frontend->notice != nullptr) frontend->notice(op, slot, text);
}

void savestate_frontend_binding_text(int action, char* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return;
    // Emptied first for the unbound case; the last byte is ended afterwards, whatever the
    // operation wrote.
    text[0] = '\0';
    if (frontend != nullptr && frontend->binding_text != nullptr) frontend->binding_text(action, text, capacity);
    text[capacity - 1] = '\0';
}
