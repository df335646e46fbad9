// Whether the rollback self-check is recording, reloading or replaying right now: the SPU's
// output is kept out of the host queue while it does.
#pragma once

bool selfcheck_in_replay();
