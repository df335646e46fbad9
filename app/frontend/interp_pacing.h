// The frontend's pacing records lent to temporal interpolation: its guest frame window with the
// present times inside it, and the flip interval of the flip-aware source.
#pragma once

void interp_pacing_install();   // fills interp_pacing_ops (render/present/present_interp.h)
