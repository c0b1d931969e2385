/*
 * Blocks the daemon's signals before anything else, then runs qarn::Main.
 */
#include "agent/daemon.h"
#include "agent/signals.h"

int main(int argc, char** argv) {
    qarn::BlockDaemonSignals();
    return qarn::Main(argc, argv);
}
