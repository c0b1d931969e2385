#include "tests/e2e/harness/daemon_stand_in.h"

#include <sys/shm.h>

#include "agent/shm_init.h"
#include "common/program_role.h"
#include "common/shared_segment.h"

namespace qarn::test {

DaemonStandIn::DaemonStandIn(const TestRoot& root) {
    // The start-up writes shm_id.txt and the pid file; the named process then
    // takes the pid file over.
    SetProgramRole(ProgramRole::kDaemon);
    Shm_Init();
    InitConfDefaults();
    InitSetTable();
    process_ = root.StartFakeDaemon();
}

DaemonStandIn::~DaemonStandIn() {
    if (Segment().base != nullptr)
        shmdt(Segment().base);
    ClearSegmentBase();
}

}  // namespace qarn::test
