// Text translation's VRAM patches, applied after each CPU-to-VRAM upload.
#pragma once

void xlate_vram_upload_hook(int x, int y, int w, int h);   // nothing while VRAM patching is off
