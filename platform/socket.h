// TCP sockets on the loopback interface for the debug command server and its test clients, and
// UDP datagrams on the loopback interface for tests that run two processes side by side.
// Every descriptor is close-on-exec, so a child process never inherits the server's port, and
// every send uses MSG_NOSIGNAL, so a client that went away ends a send with an error instead
// of a SIGPIPE that would end the process.
#pragma once
#include <cstddef>
#include <cstdint>

// A new TCP socket with SO_REUSEADDR set; -1 with errno in *error on failure.
int socket_tcp_open(int* error);
// Binds to 127.0.0.1:port (0 picks a free port); false with errno in *error on failure.
bool socket_bind_loopback(int fd, int port, int* error);
bool socket_listen(int fd, int backlog, int* error);
// The next connection (close-on-exec) or -1; interrupted waits are retried.
int socket_accept(int fd);
// Bytes read (0 when the peer closed, -1 on error); interrupted reads are retried.
long socket_recv(int fd, void* buffer, size_t size);
// Bytes sent (-1 on error or time-out); never raises SIGPIPE.
long socket_send(int fd, const void* data, size_t size);
void socket_set_blocking(int fd, bool blocking);
void socket_set_send_timeout(int fd, int milliseconds);
// Wakes a thread blocked in socket_accept or socket_recv on fd (both then fail).
void socket_shutdown(int fd);
void socket_close(int fd);
// The bound address: IPv4 address in host order and port; false when unknown.
bool socket_local_address(int fd, uint32_t* address, int* port);
// A port free on 127.0.0.1 at the moment of the call (picked by the system), 0 when none.
int socket_free_loopback_port();
// A client connected to 127.0.0.1:port, or -1.
int socket_connect_loopback(int port);

// A UDP socket bound to 127.0.0.1:port (0 picks a free port); -1 with errno in *error on failure.
int socket_udp_open_loopback(int port, int* error);
// One datagram to 127.0.0.1:port; false when it could not be sent.
bool socket_udp_send_loopback(int fd, int port, const void* data, size_t size);
// The next datagram's length (cut to size), or -1 when none came within timeout_ms or on error.
long socket_udp_recv(int fd, void* buffer, size_t size, int timeout_ms);
