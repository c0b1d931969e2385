/*
 * Binds a throwaway loopback socket to port 0, so that the kernel picks an unused port, reads the
 * number back and closes the socket again. Nothing keeps the port reserved, so a caller should
 * bind it soon.
 */
#include "tests/support/free_port.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/unique_fd.h"

namespace qarn::test {

namespace {

int FreePort(int type) {
    UniqueFd fd(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

}  // namespace

int FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

int FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}

}  // namespace qarn::test
