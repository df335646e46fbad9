// Netplay admission: the wait that admits each guest frame of a netplay session.
#pragma once

void netplay_admit_frame(int forced_input);
