#include "event/event_action.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "abi/segment.h"
#include "common/config.h"
#include "common/daemon_alive.h"
#include "common/exec_command.h"
#include "common/message.h"
#include "common/program_role.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"

namespace qarn {

namespace {

// The in-progress slot of this run's source once the countdown has begun.
// Cleared on every way out, also on an error exit or a termination signal, so
// the daemon can start the next countdown for this source.
volatile int32_t* g_inProgress = nullptr;

void ClearInProgress() {
    if (g_inProgress != nullptr)
        *g_inProgress = 0;
    g_inProgress = nullptr;
}

void OnTerminate(int) {
    if (g_inProgress != nullptr)
        *g_inProgress = 0;
    ::_exit(1);
}

void HoldInProgressSlot(int slot) {
    g_inProgress = &Segment().confSlots[slot].Value;
    *g_inProgress = 1;
    std::atexit(ClearInProgress);
    struct sigaction act {};
    act.sa_handler = OnTerminate;
    sigemptyset(&act.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &act, nullptr);
}

// The program prints nothing; the common library's failure paths would
// print a pass reply, which has no reader here.
void SilenceStandardOutput() {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
}

}  // namespace

const EventActionEntry* FindEventActionSource(int source) {
    for (const EventActionEntry& e : kEventActionTable)
        if (e.source == source)
            return &e;
    return nullptr;
}

void DoEventAction(int32_t type) {
    Segment().confSlots[kSlotEventActionOccured].Value = 1;
    WriteConfFile();
    ::sync();
    if (type == kEventActionRestart)
        ExecCommand(kExecShell, "shutdown -r now");
    else if (type == kEventActionPowerOff || type == kEventActionPowerOff2)
        ExecCommand(kExecShell, "shutdown -h now");
}

int EventActionMain(int argc, char** argv) {
    SetProgramRole(ProgramRole::kClient);
    SilenceStandardOutput();
    GetPID_IsDaemonAlive();
    SM_InitClient();

    const char* arg = argc > 1 ? argv[1] : "";
    const EventActionEntry* entry = FindEventActionSource(std::atoi(arg));
    if (entry == nullptr)
        ExitWithMessage(
            kIdentAgent,
            // An empty argument has no first character to show.
            ComposeMessage("Error #1(main): No such EventActionSource(%c) in EventActionTable",
                           arg[0] != '\0' ? arg[0] : '?'),
            PassReplyOnExit::kNone);

    // Held before the first row is read: a failed read must clear the mark
    // the daemon set when it started us.
    HoldInProgressSlot(entry->slot);
    int32_t t = GetOIDValue(kEventActionTimerOid);
    for (;;) {
        if (GetOIDValue(entry->readingOid) < GetOIDValue(entry->limitOid))
            return 0;  // the slot is cleared at exit
        if (t <= 0)
            break;
        --t;
        ::sleep(1);
    }
    ClearInProgress();
    DoEventAction(GetOIDValue(kEventActionTypeOid));
    return 0;
}

}  // namespace qarn
