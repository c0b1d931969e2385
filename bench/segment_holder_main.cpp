// Stands in for the daemon while a benchmark times its clients: makes the
// segment with the daemon's own start-up code under QARN_ROOT, then waits for
// SIGTERM or SIGINT and removes the segment. Start it with the command line
// "qarn_agent" alone so that the alive check takes it for the daemon.
#include <sys/shm.h>

#include <csignal>

#include "agent/shm_init.h"
#include "common/program_role.h"
#include "common/shared_segment.h"

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    qarn::SetProgramRole(qarn::ProgramRole::kDaemon);
    qarn::Shm_Init();
    qarn::InitConfDefaults();
    qarn::InitSetTable();

    int signal = 0;
    sigwait(&stop, &signal);
    shmctl(qarn::Segment().shmId, IPC_RMID, nullptr);
    return 0;
}
