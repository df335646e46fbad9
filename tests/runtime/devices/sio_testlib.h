// Shared set-up for the controller-port tests: the port alone on the device scheduler, the guest
// side driving it through the I/O dispatch as a driver would, and temporary card directories.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/temp_dir.h"

constexpr uint32_t SIO_DATA = 0x1F801040;
constexpr uint32_t SIO_STAT = 0x1F801044;
constexpr uint32_t SIO_CTRL = 0x1F80104A;
constexpr uint32_t ISTAT = 0x1F801070;
constexpr uint32_t IMASK = 0x1F801074;

// Power-on of the port, the interrupt lines and the clock, with every other device idle on the
// scheduler; no memory cards; pads disconnected.
void sio_test_power_on();
// Advances the guest clock by n cycles and brings the port up to date.
void sio_advance_clock(uint32_t cycles);

// One byte as the BIOS driver exchanges it: write SIO_DATA, wait out the shift and the /ACK
// delay, read RX, note whether /ACK came, then acknowledge SIO_STAT and I_STAT.
struct WireReply {
    uint8_t rx;
    bool ack;
    bool irq;   // I_STAT bit 7 was raised
};
WireReply wire_byte(uint8_t byte);
// A whole selection of port slot (0 or 1): select with the /ACK interrupt enabled, every byte,
// deselect.
std::vector<WireReply> wire_transfer(int slot, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> rx_bytes(const std::vector<WireReply>& replies);
std::vector<uint8_t> bytes_of(std::initializer_list<int> values);

// Runs the guest pad-driver fixture (sio_pad_poll) in the interpreter: it sends bytes through
// port 1 and polls I_STAT for each /ACK. Returns false (with a test failure) when the program
// is missing or does not return. The guest clock moves as the interpreter charges it.
bool run_guest_pad_poll(const std::vector<uint8_t>& bytes, std::vector<WireReply>* replies);

// A fresh, empty temporary directory, removed with its contents by the destructor once the
// memory-card writer has finished with it.
struct TempDir {
    ScopedTempDir folder{"sio_test"};
    std::string path = folder.path().string();
    ~TempDir();
    std::string file(const std::string& name) const { return folder / name; }
};
std::vector<uint8_t> read_whole_file(const std::string& path);
void write_whole_file(const std::string& path, const std::vector<uint8_t>& data);
