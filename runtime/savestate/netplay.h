// Netplay front: the session state other subsystems consult.
#pragma once

// True while a netplay session runs. The session interface has no transport, so it never does.
bool netplay_active();
