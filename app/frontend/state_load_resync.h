// After a save state is restored the frontend's running state (last picture, 60 FPS smoothing,
// FMV-start tracker, pacer deadline, FPS sample, mouse capture, queued sound) describes the
// moment before the load. These hooks reset it and make the next present rebuild the picture
// from guest VRAM.
#pragma once

// After every successful save-state load; may also arm the post-load probe.
void frontend_on_state_loaded();
// After the rollback self-check restores its window snapshot.
void present_resync_after_restore();
