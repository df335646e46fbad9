// Start-up's host bring-up: the headless variants, or SDL, controllers, the audio stream, the
// window, the OpenGL context or the software present path, the texture pack and the present
// buffers; and the release of the window side at the very end of a run.
#pragma once

struct StartupContext;
struct SDL_Window;

// The host handles the bring-up made (null / false when not made).
struct HostHandles {
    void* window = nullptr;                // the game window
    SDL_Window* hidden_window = nullptr;   // the hidden OpenGL validation window
    bool gl_context = false;               // an OpenGL context was created
    bool high_pixel_density = false;
};
extern HostHandles host_handles;

// Answers false when start-up must end with status 1 (its message printed).
bool host_bringup_step(StartupContext& ctx);
// The end of a run after the host services: the OpenGL context, the present surfaces, both
// windows, then SDL.
void host_release_window_side();
// The window size PS1_VELMORA_WINDOW_WIDTH and _HEIGHT give: both replace the chosen size only
// when both are set and lie within 640..7680 and 480..4320.
void window_size_env_override(int* w, int* h);

// Temporal interpolation as configured for this run: the settings (or PSX_FRAME_INTERPOLATION)
// and, over them, what a mod selected (its rate, blend mode and source).
struct InterpolationRequest {
    bool on;
    double present_hz;   // 0: the host refresh
    int mode;            // the blend mode
    int source;          // 1: follow the guest's frame flips
};
InterpolationRequest interpolation_request();
// Hands the request to the OpenGL presenter with the guest rate 1000 / frame_ms (59.94 for 0);
// nothing without an OpenGL context.
void interpolation_apply(double frame_ms);
