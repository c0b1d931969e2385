// Ports for the test's own servers on loopback.
#pragma once

namespace qarn::test {

// A UDP port on 127.0.0.1 that is free at this moment; 0 when none was found.
int FreeUdpPort();
// The same for a TCP port.
int FreeTcpPort();

}  // namespace qarn::test
