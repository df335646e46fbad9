// Pack worker: the one background thread of a texture pack. It writes the dump images queued
// in dump_queue (always first) and loads the replacement images queued in load_queue.
#pragma once
#include "render/textures/texture_pack.h"

// Body of worker_thread: runs until texpack_destroy sets worker_stop; the dumps still queued
// then are written, the loads abandoned.
void texpack_worker_main(TexturePack* pack);
// Starts worker_thread when it is not running. The caller holds worker_mutex. Throws
// std::runtime_error("thread constructor failed") when no thread can be started.
void texpack_start_worker(TexturePack& pack);
// Starts a new dump session after a failure: finishes the pending dumps (result ignored),
// gives the pack a new empty dump history (a pack that shared the old one keeps it) and clears
// dump_error and worker_error, so that everything may be dumped again. A null pack is ignored.
void texpack_dump_restart(TexturePack* pack);

// Tests: waits until both queues are empty and the worker is between jobs.
void texpack_wait_worker_idle(TexturePack* pack);
