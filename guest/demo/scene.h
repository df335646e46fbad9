/* The 3D scene: a lit, textured ground grid and rotating cubes seen from a camera that the pad
   moves, projected by the GTE and depth-sorted into the ordering table. */
#ifndef DEMO_SCENE_H
#define DEMO_SCENE_H
#include <stdint.h>

typedef struct {
    int32_t x, z;     /* camera position on the ground plane */
    int32_t yaw;      /* 0..4095 */
} Camera;

extern Camera camera;

void scene_init(void);
void scene_draw(uint32_t frame, uint32_t flags);
/* One vertex through the perspective transform: SXY (x | y << 16) and the screen depth.
   The widescreen sites of the demo's game.toml point at the projection in this function. */
uint32_t scene_project(const int16_t* v, uint32_t* sz);

#endif
