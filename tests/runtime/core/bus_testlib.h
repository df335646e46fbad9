// Shared set-up for the bus, memory-map and arena tests: every store, counter and switch the
// bus reads back at power-on.
#pragma once

void bus_test_power_on();
