// The start-up steps after the command line, in their fixed order. Each step prints its own
// message and answers false when start-up must end with status 1. Production fills the table
// with the real steps; tests may install their own and put the defaults back afterwards.
#pragma once

struct StartupContext;

using StartupStep = bool (*)(StartupContext& ctx);

struct StartupSteps {
    StartupStep title_config;     // game.toml found, loaded and applied; translation tables
    StartupStep player_settings;  // settings.toml, environment overrides, memcard dir, game options
    StartupStep mods;             // mods for this launch; the overlay-cache set-up thread
    StartupStep disc_choice;      // the disc and the commit of the selected mods
    StartupStep bios_choice;      // mod policies, plug-ins, language, BIOS choice and load into ROM
    StartupStep video_options;    // renderer choice and video options
    StartupStep devices;          // device resets, controller ports, SPU, CD-ROM and disc, cards
    StartupStep host_bringup;     // SDL, controllers, audio, window, renderer, present buffers
    StartupStep host_callback;    // registration of the per-VBlank host callback
    StartupStep netplay;          // netplay checks and start when asked
    StartupStep guest_start;      // CPU context, BIOS HLE, save states; runs the guest until it stops
    void (*host_shutdown)(StartupContext& ctx);  // host services, OpenGL, window, SDL
};

extern StartupSteps startup_steps;

// Puts the production steps back.
void startup_steps_default();
