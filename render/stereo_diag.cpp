// NOT YET BUILT: stereo rendering is switched off; zero records, no captures, availability 6.
#include "render/stereo_diag.h"

void stereo_stats_copy(StereoStats* out) { *out = StereoStats{}; }
int stereo_capture_records(StereoCaptureRecord*, int) { return 0; }
uint32_t stereo_availability() { return STEREO_SWITCHED_OFF; }
void stereo_diag(StereoPublished* out) { *out = StereoPublished{}; }
void stereo_dump_arm(const char*, int) {}
