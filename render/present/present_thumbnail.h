// Thumbnails of the frames the OpenGL presenter draws from GPU surfaces (the oversize and wide
// paths), for the present-image ring: the shown image is scaled to 120 rows on the GPU and read
// back through two pixel buffers, so a frame's thumbnail is taken at the next present without
// waiting for the GPU. Runs on the thread that executes presents.
#pragma once
#include "render/present/present_geometry.h"

// The image at rect of the window's back buffer (bottom-left origin), tagged with the current
// host frame; also hands over the thumbnail read at the previous call.
void present_thumbnail_capture(const PresentRect& image);
void present_thumbnail_reset();   // GL objects are forgotten, not deleted (a new context)
