#include "passhandler/set_request.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "common/daemon_alive.h"
#include "common/request_lock.h"
#include "common/shared_segment.h"
#include "common/sys_log.h"
#include "passhandler/pass_protocol.h"

namespace qarn {
namespace {

constexpr char kPending = '1';
constexpr char kDone = '1';
constexpr char kNotDone = '0';
constexpr useconds_t kLookInterval = 333000;

// The request as this writer left it in its entry.
SetRequest g_claimed;

int32_t SNMPSetTimeOut() {
    return Segment().confSlots != nullptr ? Segment().confSlots[kSlotSNMPSetTimeOut].Value : 0;
}

}  // namespace

int32_t SlotOfTarget(const void* target) {
    const char* at = static_cast<const char*>(target);
    return static_cast<int32_t>((at - Segment().base) / static_cast<long>(kSlotSize));
}

SetRequest* SetToSetTable(int32_t targetSlot, int32_t funcID, int32_t value) {
    RequestTableLock lock;
    if (!lock.held() || Segment().setTable == nullptr)
        ExitWithErrorReply();
    for (std::size_t i = 0; i < kSetTableCount; ++i) {
        SetRequest& entry = Segment().setTable[i];
        if (entry.Pending == kPending)
            continue;
        entry.FuncID = funcID;
        entry.SetValue = value;
        entry.Done = kNotDone;
        if (targetSlot != kNoTargetSlot)
            entry.MibRowIndex = targetSlot;
        // The daemon reads the entry under the lock, but the mark goes last
        // so that a reader never sees a pending entry half filled.
        std::atomic_ref<char>(entry.Pending).store(kPending, std::memory_order_release);
        g_claimed = entry;
        return &entry;
    }
    return nullptr;
}

void WaitSetResult(SetRequest* entry) {
    if (entry == nullptr)
        ExitWithErrorReply();
    // A daemon that restarts drops the request (and another writer may claim
    // the entry again); one that has died never does it.
    const SetRequest& mine = g_claimed;
    const int32_t looks = SNMPSetTimeOut();
    for (int32_t look = 0; look < looks; ++look) {
        char done = 0;
        bool stillMine = false;
        {
            RequestTableLock lock;
            if (!lock.held())
                ExitWithErrorReply();
            done = entry->Done;
            stillMine = entry->Pending == kPending && entry->FuncID == mine.FuncID &&
                        entry->SetValue == mine.SetValue && entry->MibRowIndex == mine.MibRowIndex;
        }
        if (done == kDone)
            return;
        if (done != kNotDone || !stillMine || !CheckedDaemonExists())
            ExitWithErrorReply();
        usleep(kLookInterval);
    }
    // The entry stays pending: the daemon performs and frees it later.
    ExitWithErrorReply();
}

void SendSetRequest(int32_t targetSlot, int32_t funcID, int32_t value) {
    SetRequest* entry = SetToSetTable(targetSlot, funcID, value);
    if (entry == nullptr)
        WriteSysLog(kIdentDumb,
                    "Error #13(SetToSetTable): No enough Set Table space. Please set it again!");
    // The daemon is told even without an entry: it may free the ones pending.
    // It is the process the alive check at the start found.
    if (CheckedDaemonPid() > 0)
        kill(CheckedDaemonPid(), SIGUSR1);
    WaitSetResult(entry);
}

int IsSetPending(int32_t funcID) {
    RequestTableLock lock;
    if (!lock.held() || Segment().setTable == nullptr)
        return 0;
    for (std::size_t i = 0; i < kSetTableCount; ++i) {
        const SetRequest& entry = Segment().setTable[i];
        if (entry.Pending == kPending && entry.FuncID == funcID)
            return 1;
    }
    return 0;
}

}  // namespace qarn
