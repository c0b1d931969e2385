// The drive-bay event ring: presence maps in, plug and unplug events out.
#include "agent/bay_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "agent/hw_config.h"
#include "platform/sys_model.h"

namespace qarn {
namespace {

// Polls write bay flags into the shared backplane state, the tracker compares them with the
// previous map, and the tests read the resulting events back through the ring's consumer calls.
// The first poll must come before FirstGetBPDriveExist is set, because it only records the
// start-up map; later polls queue the differences. Ring, maps and selected model are globals, so
// the fixture resets them around each test. The full-ring and two-thread tests push events
// directly, without the tracker.
constexpr int32_t kFinchC = 3;  // bays of backplane 0: targets 1, 3, 5, 9, 13
constexpr int32_t kNoBackplaneModel = 6;

using Bays = std::vector<int>;  // bay flags 1-6 of one poll

// The plug decode's part: the flags into the state record, then the ring.
void Poll(int bp, const Bays& bays) {
    BPConf& state = BackPlaneState[bp];
    // A short list is padded with zeros, so a bay left out reads as empty and does not keep the
    // flag of the poll before.
    for (int i = 0; i < kBPBays; ++i)
        state.DriveConnect[i] = i < static_cast<int>(bays.size()) ? bays[i] : 0;
    TrackBayPlugChanges(bp / 2, bp % 2, bp);
}

struct Event {
    uint32_t action, bp, bay, target;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.action << ", " << e.bp << ", " << e.bay << ", " << e.target << "}";
}

// Everything unread, consumed.
std::vector<Event> Drain() {
    std::vector<Event> out;
    // GetNextSREvent only looks: it gives the index of the oldest unread entry, or a negative
    // value when there is none. The fields are copied before AdvanceSREvent releases the slot, and
    // without that call the loop would read the same entry forever.
    for (int32_t i = GetNextSREvent(); i >= 0; i = GetNextSREvent()) {
        const SWRaidHotPlugEntry& e = SWRaidHotPlug[i];
        out.push_back({e.Action, e.BPIndex, e.Bay, e.TargetId});
        AdvanceSREvent(1);
    }
    return out;
}

class BayRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = g_nSysModelIndex;
        MODEL_SetModelParameters(kFinchC);
        ResetBayRing();
    }
    void TearDown() override {
        MODEL_SetModelParameters(saved_);
        ResetBayRing();
    }
    // The start-up map of backplane `bp`, as InitBayPlugStatus takes it.
    void StartWith(int bp, const Bays& bays) {
        // The order matters: with the flag already set, this poll would queue a plug event for
        // each occupied bay.
        Poll(bp, bays);
        FirstGetBPDriveExist = 1;
    }
    int32_t saved_ = 0;
};

TEST_F(BayRingTest, PollsTurnIntoEventsInBayOrder) {
    struct Case {
        const char* what;
        int bp;
        Bays start;
        std::vector<Bays> polls;
        std::vector<Event> events;
    };
    // Events read as action (1 unplugged, 2 plugged), backplane, bay counted from 0, target.
    // Pulling bay 3 therefore gives {1, 0, 2, 5}. A bay without a target in the model is still
    // reported, with target 99.
    const Case cases[] = {
        {"unchanged", 0, {1, 0, 1, 0, 0, 0}, {{1, 0, 1, 0, 0, 0}}, {}},
        {"bay 3 pulled and back",
         0,
         {1, 0, 1, 0, 0, 0},
         {{1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 0}},
         {{1, 0, 2, 5}, {2, 0, 2, 5}}},
        {"two bays in one poll",
         1,
         {0, 0, 0, 0, 0, 0},
         {{0, 1, 0, 0, 1, 0}},
         {{2, 1, 1, 3}, {2, 1, 4, 13}}},
        {"a bay the model lacks", 0, {0, 0, 0, 0, 0, 0}, {{0, 0, 0, 0, 0, 1}}, {{2, 0, 5, 99}}},
        {"start-up read failed: every drive plugs",
         2,
         {},
         {{1, 1, 0, 0, 0, 0}},
         {{2, 2, 0, 0}, {2, 2, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share the global maps and the start-up flag, so each one has to begin from a
        // cleared ring.
        ResetBayRing();
        if (!c.start.empty())
            StartWith(c.bp, c.start);
        else
            FirstGetBPDriveExist = 1;
        for (const Bays& poll : c.polls) Poll(c.bp, poll);
        EXPECT_EQ(Drain(), c.events);
    }
}

TEST_F(BayRingTest, TheStartUpMapIsKeptAndQueuesNothing) {
    Poll(0, {1, 0, 1, 0, 0, 0});
    EXPECT_EQ(GetNextSREvent(), -1);
    FirstGetBPDriveExist = 1;
    Poll(0, {0, 0, 0, 0, 0, 0});
    const uint32_t want[kBPBays] = {1, 0, 1, 0, 0, 0};
    for (int bay = 0; bay < kBPBays; ++bay) {
        EXPECT_EQ(nSR_InitBPDriveExist[0][bay], want[bay]);
        // The previous map is the one the latest poll was compared with, so after the second poll
        // it still equals the first.
        EXPECT_EQ(nSR_PreBPDriveExist[0][bay], want[bay]);
        EXPECT_EQ(nSR_BPDriveExist[0][bay], 0u);
    }
    ClearBayPlugStates();
    EXPECT_EQ(nSR_InitBPDriveExist[0][0], 1u);
    EXPECT_EQ(nSR_PreBPDriveExist[0][0], 0u);
}

TEST_F(BayRingTest, AFullRingDropsFromTheTwentyFourthEventOn) {
    FirstGetBPDriveExist = 1;
    // Seven of the 30 pushes, i = 23 to 29, find the ring full. The new event is lost and the
    // stored ones stay untouched.
    for (int i = 0; i < 30; ++i) PushBayPlugEvent(0, i % 6, i % 2);
    // 23 stored; the first at index 1, where the ring starts.
    EXPECT_EQ(GetNextSREvent(), 1);
    std::vector<Event> events = Drain();
    ASSERT_EQ(events.size(), 23u);
    EXPECT_EQ(events.back(), (Event{1, 0, 4, 13}));  // the 23rd: i = 22
    // Empty now: nothing to read, and consuming does not move the tail.
    uint32_t tail = nSWRAIDTailPtr;
    EXPECT_EQ(GetNextSREvent(), -1);
    AdvanceSREvent(1);
    EXPECT_EQ(nSWRAIDTailPtr.load(), tail);
    // AdvanceSREvent(0) consumes nothing.
    PushBayPlugEvent(1, 0, 1);
    AdvanceSREvent(0);
    EXPECT_EQ(Drain(), (std::vector<Event>{{2, 1, 0, 1}}));
}

TEST_F(BayRingTest, TargetIdsComeFromTheModelRow) {
    // 99 stands for no target: a bay past the model's row, a backplane past its table, or a model
    // without backplanes.
    EXPECT_EQ(GetBayTargetId(0, 0), 1u);
    EXPECT_EQ(GetBayTargetId(3, 4), 12u);
    EXPECT_EQ(GetBayTargetId(0, 5), 99u);
    EXPECT_EQ(GetBayTargetId(4, 0), 99u);
    MODEL_SetModelParameters(kNoBackplaneModel);
    EXPECT_EQ(GetBayTargetId(0, 0), 99u);
}

// One producer and one consumer thread: every event arrives, in order.
TEST_F(BayRingTest, AProducerAndAConsumerThreadLoseNothing) {
    // Far more events than the 23 the ring holds, so slots are reused many times while both
    // threads run.
    constexpr int kEvents = 100000;
    std::thread producer([] {
        // Equal head and tail mean full here, not empty. As this is the only thread that pushes,
        // room once seen cannot be taken by another.
        for (int i = 0; i < kEvents; ++i) {
            // Wait for room: a full ring would drop the event.
            while (nSWRAIDHeadPtr.load(std::memory_order_acquire) ==
                   nSWRAIDTailPtr.load(std::memory_order_acquire))
                std::this_thread::yield();
            // The bay field carries the running number, which lets the consumer detect a lost or
            // reordered event.
            PushBayPlugEvent(i % 4, i, i & 1);
        }
    });
    int received = 0;
    bool inOrder = true;
    while (received < kEvents) {
        int32_t index = GetNextSREvent();
        if (index < 0) {
            std::this_thread::yield();
            continue;
        }
        const SWRaidHotPlugEntry& e = SWRaidHotPlug[index];
        // A single mismatch keeps the flag false to the end. Event 5, for example, must show bay
        // 5, backplane 1 and a plug. The entry is checked before the advance, since the producer
        // may overwrite it afterwards.
        inOrder = inOrder && e.Bay == static_cast<uint32_t>(received) &&
                  e.BPIndex == static_cast<uint32_t>(received % 4) &&
                  e.Action == ((received & 1) ? kBayPlugged : kBayUnplugged);
        ++received;
        AdvanceSREvent(1);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(GetNextSREvent(), -1);
}

}  // namespace
}  // namespace qarn
