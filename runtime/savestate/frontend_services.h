// What the save-state service and its menu need of the host frontend. The frontend (app/)
// attaches its operations at start-up; with none attached a load resets no frontend state,
// results and notices show nowhere and no hotkey has a binding text.
#pragma once
#include <cstddef>

struct SavestateFrontendOps {
    void (*on_state_loaded)();                        // after every successful load
    void (*slot_toast)(int op, int slot, int ok);     // op 0 save, 1 load: the executed result
    void (*notice)(int op, int slot, const char* text);   // a refusal text (slot -1: a queued blob)
    void (*binding_text)(int action, char* text, size_t capacity);   // empty when unbound
};

void savestate_frontend_set(const SavestateFrontendOps* ops);   // null detaches

// The calls the service and the menu make (each does nothing without an attached operation).
void savestate_frontend_state_loaded();
void savestate_frontend_toast(int op, int slot, int ok);
void savestate_frontend_notice(int op, int slot, const char* text);
void savestate_frontend_binding_text(int action, char* text, size_t capacity);
