// The driver's services against OpenIPMI's ipmi_sim behind each interface:
// the event log as the peer keeps it, and the peer's watchdog resetting the
// board after an arm and a kick, not after a disarm.
#include <chrono>
#include <thread>

#include "abi/orlo_ioctl.h"
#include "driver/ipmi_services.h"
#include "driver/orlo.h"
#include "driver/smbus.h"
#include "ipmi_fixture.h"
#include "ipmi_sim_peer.h"
#include "kernel/uaccess.h"

namespace qarn {
namespace {

using namespace qarn::orlo;

class IpmiSimTest : public IpmiTest {
  protected:
    // The board's BMC with the peer behind it.
    void Connect(IpmiSimPeer& peer, const char* interface) {
        ResetModuleState();
        UseBmcBoard(interface);
        ASSERT_TRUE(peer.started()) << "ipmi_sim did not start";
        bridge_ = peer.Bridge(&board_->clock());
        ASSERT_TRUE(bridge_);
        Bmc()->front().SetBackEnd(bridge_.get());
        ASSERT_NE(QARNSMB_IPMI_CheckIPMIExist(), 0);
        g_nIsIPMICardExist = g_IsIpmiCardExist;
    }
    void TearDown() override {
        if (Bmc())
            Bmc()->front().SetBackEnd(&Bmc()->model());
        bridge_.reset();
        IpmiTest::TearDown();
    }
    template <typename T>
    static int Call(uint32_t cmd, T* arg) {
        UserSpaceScope scope(arg, arg ? sizeof *arg : 0);
        return orlo_ioctl(nullptr, nullptr, cmd, reinterpret_cast<unsigned long>(arg));
    }
    // Seconds of real time from `since` until the peer reports a reset; -1 if
    // none came within `limit`.
    double SecondsToReset(std::chrono::steady_clock::time_point since, double limit) {
        auto seconds = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        };
        while (bridge_->watchdog()->State().resets == 0) {
            if (seconds() > limit)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return seconds();
    }
    // The peer's own answer to Get Watchdog Timer: code, use, action,
    // pre-timeout, expiry flags, initial countdown (100 ms units).
    sim::IpmiMessage PeersWatchdog() {
        return bridge_->Exchange({sim::ipmi::kNetFnApp << 2, sim::ipmi::kCmdGetWatchdog});
    }
    static int Countdown(const sim::IpmiMessage& reply, std::size_t at) {
        return reply[at] | reply[at + 1] << 8;
    }
    std::unique_ptr<sim::BmcBridge> bridge_;
};

TEST_F(IpmiSimTest, EventLogOverEveryInterface) {
    for (const char* interface : {"kcs", "bt", "smic"}) {
        SCOPED_TRACE(interface);
        IpmiSimPeer peer(20);
        Connect(peer, interface);
        int32_t usage = -1;
        ASSERT_EQ(Call(IPMI_GETUSAGE, &usage), 0);
        EXPECT_EQ(usage, 0);
        int32_t seconds = 1700000000;
        EXPECT_EQ(Call(IPMI_SETTIME, &seconds), 0);
        SelEntryRequest req{};
        for (int i = 0; i < 3; ++i) {
            req = {};
            req.Record[2] = 0x02;
            req.Record[7] = 0x20;
            req.Record[10] = static_cast<uint8_t>(0x10 + i);
            ASSERT_EQ(Call(IPMI_ADDSELENTRY, &req), 0);
        }
        std::vector<int> ids, marks;
        int32_t id = 0;
        for (int n = 0; n < 6 && id != 0xFFFF; ++n) {
            req = {};
            req.RecordId = id;
            ASSERT_EQ(Call(IPMI_GETSELENTRY, &req), 0);
            ids.push_back(req.Record[0] | req.Record[1] << 8);
            marks.push_back(req.Record[10]);
            id = req.NextId;
        }
        EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(marks, (std::vector<int>{0x10, 0x11, 0x12}));
        EXPECT_EQ(Call<int32_t>(IPMI_DELETEFIRSTSEL, nullptr), 0);
        req = {};
        EXPECT_EQ(Call(IPMI_GETSELENTRY, &req), 0);
        EXPECT_EQ(req.Record[0], 2);

        // Another user's reservation between the driver's and its clear.
        bridge_->ReserveBeforeNextClear();
        EXPECT_EQ(Call<int32_t>(IPMI_ERASESEL, nullptr), -EAGAIN);
        EXPECT_EQ(Call<int32_t>(IPMI_ERASESEL, nullptr), 0);
        req = {};
        EXPECT_EQ(Call(IPMI_GETSELENTRY, &req), -EAGAIN) << "the log is empty";
    }
}

TEST_F(IpmiSimTest, AFullLogRefusesAnEntryAndANoLogHasNoUsage) {
    {
        IpmiSimPeer peer(2);
        Connect(peer, "kcs");
        SelEntryRequest req{};
        req.Record[2] = 0x02;
        EXPECT_EQ(Call(IPMI_ADDSELENTRY, &req), 0);
        EXPECT_EQ(Call(IPMI_ADDSELENTRY, &req), 0);
        EXPECT_EQ(Call(IPMI_ADDSELENTRY, &req), -EAGAIN);
        int32_t usage = 0;
        EXPECT_EQ(Call(IPMI_GETUSAGE, &usage), 0);
        EXPECT_EQ(usage, 100);
    }
    IpmiSimPeer none(0);
    Connect(none, "kcs");
    int32_t usage = -1;
    EXPECT_EQ(Call(IPMI_GETUSAGE, &usage), 0);
    EXPECT_EQ(usage, 0);
}

TEST_F(IpmiSimTest, ThePeersWatchdogResetsTheBoardAfterArmAndKick) {
    IpmiSimPeer peer;
    Connect(peer, "kcs");
    ASSERT_EQ(QARNSMB_IPMI_ASR_Enable(15), 1);
    // Taken before the kick, the countdown cannot have begun sooner: a loaded
    // machine only makes the reset come later than measured.
    const auto kicked = std::chrono::steady_clock::now();
    ASSERT_EQ(QARNSMB_IPMI_ASR_Reset(), 1);
    // The peer was armed for 1.5 s (15 tenths) to a hard reset. It reports
    // no present countdown, so the time is checked against the clock.
    const sim::IpmiMessage armed = PeersWatchdog();
    ASSERT_GE(armed.size(), 9u);
    EXPECT_EQ(armed[2], 0x00);
    EXPECT_EQ(armed[4] & 0x07, 0x01);
    EXPECT_EQ(Countdown(armed, 7), 15);
    // Not before the time-out; and it does come, well within ten of them.
    const double s = SecondsToReset(kicked, 15);
    EXPECT_GE(s, 1.2) << "-1: no reset within 15 s";
    // The reset was the SMS/OS timer's expiry, as the peer records it.
    const sim::IpmiMessage expired = PeersWatchdog();
    ASSERT_GE(expired.size(), 9u);
    EXPECT_EQ(expired[6] & 0x10, 0x10);

    // Disarmed after the kick: no reset comes.
    ASSERT_EQ(QARNSMB_IPMI_ASR_Enable(15), 1);
    ASSERT_EQ(QARNSMB_IPMI_ASR_Reset(), 1);
    ASSERT_EQ(QARNSMB_IPMI_ASR_Disable(15), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(bridge_->watchdog()->State().resets, 1);

    // The peer's padded reply, passed on as it comes, is too long to take.
    bridge_->SetRawReplies(true);
    EXPECT_EQ(QARNSMB_IPMI_ASR_Enable(15), 0);
}

}  // namespace
}  // namespace qarn
