#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void set_timeout(int fd, int option, int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

int socket_tcp_open(int* error) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno;
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    return fd;
}

bool socket_bind_loopback(int fd, int port, int* error) {
    if (port < 0 || port > 65535) {   // would wrap to another port
        if (error) *error = EINVAL;
        return false;
    }
    const sockaddr_in a = loopback(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return true;
    if (error) *error = errno;
    return false;
}

bool socket_listen(int fd, int backlog, int* error) {
    if (::listen(fd, backlog) == 0) return true;
    if (error) *error = errno;
    return false;
}

int socket_accept(int fd) {
    for (;;) {
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0 || errno != EINTR) return c;
    }
}

long socket_recv(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0 || errno != EINTR) return long(n);
    }
}

long socket_send(int fd, const void* data, size_t size) {
    for (;;) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return long(n);
    }
}

void socket_set_blocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void socket_set_send_timeout(int fd, int milliseconds) { set_timeout(fd, SO_SNDTIMEO, milliseconds); }

void socket_shutdown(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void socket_close(int fd) {
    if (fd >= 0) ::close(fd);
}

bool socket_local_address(int fd, uint32_t* address, int* port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return false;
    if (address) *address = ntohl(a.sin_addr.s_addr);
    if (port) *port = ntohs(a.sin_port);
    return true;
}

int socket_free_loopback_port() {
    const int fd = socket_tcp_open(nullptr);
    int port = 0;
    if (fd >= 0 && socket_bind_loopback(fd, 0, nullptr)) socket_local_address(fd, nullptr, &port);
    socket_close(fd);
    return port;
}

int socket_connect_loopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in a = loopback(port);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
        if (errno != EINTR) break;
    }
    ::close(fd);
    return -1;
}

int socket_udp_open_loopback(int port, int* error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno;
        return -1;
    }
    if (!socket_bind_loopback(fd, port, error)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool socket_udp_send_loopback(int fd, int port, const void* data, size_t size) {
    if (port <= 0 || port > 65535) return false;
    const sockaddr_in a = loopback(port);
    for (;;) {
        const ssize_t n = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        if (n >= 0) return size_t(n) == size;
        if (errno != EINTR) return false;
    }
}

long socket_udp_recv(int fd, void* buffer, size_t size, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, timeout_ms);
        if (ready == 0) return -1;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        const ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0) return long(n);
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}
