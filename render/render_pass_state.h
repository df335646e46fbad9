// The render passes' statistics and flags, cleared at launch.
#pragma once

void render_pass_reset();
