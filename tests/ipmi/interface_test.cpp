// The three system interfaces against the simulated controller's register
// machines: detection, a whole exchange, the capacity edge, answers that do
// not match, the bounded waits and the read-phase time-out.
#include <algorithm>

#include "driver/ipmi_si.h"
#include "driver/orlo.h"
#include "ipmi_fixture.h"

namespace qarn {
namespace {

using namespace qarn::orlo;

// `detected` counts from 1, so ImbInterfaces is indexed with detected - 1; 0 means no interface
// answered.
struct Kind {
    const char* name;
    int32_t detected;
};
constexpr Kind kKinds[] = {{"kcs", 1}, {"smic", 2}, {"bt", 3}};

// Get Device ID: the model answers 11 data bytes, 14 bytes in all.
const uint8_t kGetDeviceId[] = {0x06 << 2, 0x01};
// The 11 data bytes come after the NetFn, command and completion code bytes, response_[0] to
// response_[2].
constexpr uint32_t kDeviceIdReply = 14;

class InterfaceTest : public IpmiTest {
  protected:
    void Use(const char* kind) {
        UseBmcBoard(kind);
        ASSERT_NE(Bmc(), nullptr);
    }
    // The 0xEE fill marks the bytes the driver does not store. n goes in as the room available and
    // comes back as the length the driver reports.
    uint32_t Send(const uint8_t* request, uint32_t length, uint32_t capacity,
                  uint32_t* stored = nullptr) {
        std::fill(std::begin(response_), std::end(response_), 0xEE);
        uint32_t n = capacity;
        uint32_t rc = SendBmcRequest(request, length, response_, &n);
        if (stored)
            *stored = n;
        return rc;
    }
    uint32_t SendDeviceId(uint32_t capacity, uint32_t* stored = nullptr) {
        return Send(kGetDeviceId, sizeof kGetDeviceId, capacity, stored);
    }
    uint8_t response_[128];
};

TEST_F(InterfaceTest, DetectionSelectsTheInterfaceThatAnswers) {
    for (const Kind& k : kKinds) {
        ResetModuleState();
        Use(k.name);
        StartTrace();
        EXPECT_EQ(DetectIpmiInterface(), k.detected) << k.name;
        EXPECT_EQ(*ImbIf, ImbInterfaces[k.detected - 1]) << k.name;
        if (k.detected == 1) {  // KCS answers first; nothing else is probed
            EXPECT_EQ(PortTrace(), std::vector<std::string>{"in 0x0ca3"});
        }
    }
    ResetModuleState();
    UseBareBus();
    StartTrace();
    EXPECT_EQ(DetectIpmiInterface(), 0);
    EXPECT_EQ(*ImbIf, nullptr);
    // All four reads go unanswered on a board without a controller, so detection gives up with
    // ImbIf null.
    EXPECT_EQ(PortTrace(),
              (std::vector<std::string>{"in 0x0ca3", "in 0x0caa", "in 0x00e4", "in 0x0caa"}));
    // With no interface selected, a send fails as if its attempts had been used up.
    EXPECT_EQ(SendDeviceId(64), IMB_ERR_RETRIES);
}

TEST_F(InterfaceTest, ExchangeAndTheCapacityEdge) {
    for (const Kind& k : kKinds) {
        ResetModuleState();
        Use(k.name);
        ASSERT_EQ(DetectIpmiInterface(), k.detected);
        uint32_t n = 0;
        ASSERT_EQ(SendDeviceId(64, &n), IMB_SUCCESS) << k.name;
        EXPECT_EQ(n, kDeviceIdReply) << k.name;
        // The answer's NetFn is the request's plus one: 0x06 becomes 0x07, and shifted left by
        // two, 0x18 becomes 0x1C.
        EXPECT_EQ(response_[0], 0x1C) << k.name;
        EXPECT_EQ(response_[1], 0x01) << k.name;
        EXPECT_EQ(response_[2], 0x00) << k.name;
        EXPECT_EQ(response_[3], 0x20) << k.name;
        const std::vector<sim::IpmiMessage> sent = {{0x18, 0x01}};
        EXPECT_EQ(Bmc()->front().TakeRequests(), sent) << k.name;

        // Exactly the capacity is taken; one byte less room is a too-long
        // response on every attempt.
        EXPECT_EQ(SendDeviceId(kDeviceIdReply, &n), IMB_SUCCESS) << k.name;
        EXPECT_EQ(n, kDeviceIdReply);
        EXPECT_EQ(SendDeviceId(kDeviceIdReply - 1, &n), IMB_ERR_RETRIES) << k.name;
        EXPECT_EQ(n, kDeviceIdReply - 1) << k.name;
        // The fill at index 13 must survive: the driver may store 13 bytes here at most.
        EXPECT_EQ(response_[kDeviceIdReply - 1], 0xEE) << k.name << ": stored past the capacity";
        // One request for the send that fitted and three for the one that did not; the first
        // send's was taken above.
        EXPECT_EQ(Bmc()->front().TakeRequests().size(), 4u) << k.name;
    }
}

TEST_F(InterfaceTest, AnswersThatDoNotMatchAreRetriedThreeTimes) {
    struct Fault {
        const char* what;
        void (*set)(sim::BmcKnobs&);
    };
    const Fault faults[] = {
        {"wrong NetFn", [](sim::BmcKnobs& k) { k.wrongNetFn = true; }},
        {"wrong command", [](sim::BmcKnobs& k) { k.wrongCommand = true; }},
        {"too short", [](sim::BmcKnobs& k) { k.lengthChange = -12; }},
    };
    for (const Kind& k : kKinds) {
        for (const Fault& f : faults) {
            ResetModuleState();
            Use(k.name);
            ASSERT_EQ(DetectIpmiInterface(), k.detected);
            // Set after detection, which has to meet a working controller. For the short answer,
            // 12 bytes off 14 leave 2, too few to hold a completion code.
            f.set(Knobs());
            EXPECT_EQ(SendDeviceId(64), IMB_ERR_RETRIES) << k.name << ": " << f.what;
            // Each attempt sends the whole request again.
            EXPECT_EQ(Bmc()->front().TakeRequests().size(), 3u) << k.name << ": " << f.what;
        }
    }
}

TEST_F(InterfaceTest, ACodeOfAnEarlierResponseDoesNotSurviveASilentOne) {
    for (const Kind& k : kKinds) {
        ResetModuleState();
        Use(k.name);
        ASSERT_EQ(DetectIpmiInterface(), k.detected);
        ASSERT_EQ(SendDeviceId(64), IMB_SUCCESS);
        Knobs().silent = true;
        uint64_t start = Ticks();
        // A time-out is not tried again: three waits of 500 ticks would break the upper bound of
        // 510 below.
        EXPECT_EQ(SendDeviceId(64), IMB_ERR_READ_TIMEOUT) << k.name;
        // SMIC clears the response when its read phase begins; the others
        // leave the 0xFF of the start.
        if (k.detected != 2) {
            // Send filled this byte with 0xEE, so 0xFF is the driver's own preset, not an old
            // code.
            EXPECT_EQ(response_[2], 0xFF) << k.name;
        }
        // KCS and SMIC wait a tick a poll for 500 polls; BT spins on B2H_ATN.
        uint64_t waited = Ticks() - start;
        if (k.detected == 3) {
            EXPECT_LT(waited, 5u) << k.name;
        } else {
            EXPECT_GE(waited, 500u) << k.name;
            EXPECT_LT(waited, 510u) << k.name;
        }
    }
}

TEST_F(InterfaceTest, ALateReplyIsWaitedFor) {
    for (const Kind& k : kKinds) {
        ResetModuleState();
        Use(k.name);
        ASSERT_EQ(DetectIpmiInterface(), k.detected);
        Knobs().delayTicks = 30;
        uint64_t start = Ticks();
        // 30 ticks lie well within the 500 that KCS and SMIC wait. BT's polls take almost no
        // virtual time, so it gives up before the reply is due.
        EXPECT_EQ(SendDeviceId(64), k.detected == 3 ? IMB_ERR_READ_TIMEOUT : IMB_SUCCESS) << k.name;
        if (k.detected != 3) {
            EXPECT_GE(Ticks() - start, 30u) << k.name;
        }
    }
}

TEST_F(InterfaceTest, KcsInputBufferHeldOneReadTooLongIsAWriteTimeout) {
    struct Case {
        long busyReads;
        uint32_t result;
        size_t requests;
    };
    // The wait outlasts 20480 busy reads and gives up on one more; then no request has reached the
    // controller.
    const Case cases[] = {
        {20480, IMB_SUCCESS, 1},
        {20481, IMB_ERR_WRITE_TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        ResetModuleState();
        Use("kcs");
        ASSERT_EQ(DetectIpmiInterface(), 1);
        Knobs().busyReads = c.busyReads;
        EXPECT_EQ(SendDeviceId(64), c.result) << c.busyReads;
        EXPECT_EQ(Bmc()->front().TakeRequests().size(), c.requests) << c.busyReads;
    }
}

TEST_F(InterfaceTest, KcsErrorStateHeldUntilAbortEndsInRetries) {
    Use("kcs");
    ASSERT_EQ(DetectIpmiInterface(), 1);
    Knobs().kcsError = true;
    Knobs().kcsErrorStrict = true;
    // Every attempt meets the held error, so the retries run out without a complete request at the
    // controller.
    EXPECT_EQ(SendDeviceId(64), IMB_ERR_RETRIES);
    EXPECT_TRUE(Bmc()->front().TakeRequests().empty());

    // An error that clears by itself costs one attempt.
    Knobs().kcsErrorStrict = false;
    outb(0x60, KCS_STATUS_PORT);  // abort the held error
    EXPECT_EQ(SendDeviceId(64), IMB_SUCCESS);
    // Only the second attempt got its message through; the one that met the error delivered none.
    EXPECT_EQ(Bmc()->front().TakeRequests().size(), 1u);
}

TEST_F(InterfaceTest, BtSendsLengthSequenceAndMessage) {
    Use("bt");
    ASSERT_EQ(DetectIpmiInterface(), 3);
    const uint8_t request[] = {0x0A << 2, 0x49, 1, 2, 3, 4};
    StartTrace();
    ASSERT_EQ(Send(request, sizeof request, 16), IMB_SUCCESS);
    std::vector<std::string> buffer;
    for (const std::string& line : PortTrace()) {
        // Only writes to the BT data port are kept, and substr(11) cuts off "out 0x00e5 ", which
        // is 11 characters.
        if (line.starts_with("out 0x00e5"))
            buffer.push_back(line.substr(11));
    }
    // The length byte leaves itself out: 6 request bytes and the sequence byte make 7. The
    // sequence, 0x00, goes between NetFn and command.
    EXPECT_EQ(buffer, (std::vector<std::string>{"0x07", "0x28", "0x00", "0x49", "0x01", "0x02",
                                                "0x03", "0x04"}));
}

TEST_F(InterfaceTest, SmicEndsTheReadWithRdEndUnlessTheCommandIs0x50) {
    Use("smic");
    ASSERT_EQ(DetectIpmiInterface(), 2);
    for (uint8_t command : {0x01, 0x50}) {
        const uint8_t request[] = {0x06 << 2, command};
        // Each command is traced by itself; otherwise the 0x46 of the first send would still be
        // counted for 0x50, which has to succeed without it.
        StartTrace();
        ASSERT_EQ(Send(request, sizeof request, 64), IMB_SUCCESS);
        std::vector<std::string> trace = PortTrace();
        bool rdEnd = std::count(trace.begin(), trace.end(), "out 0x0caa 0x46") > 0;
        EXPECT_EQ(rdEnd, command != 0x50) << int(command);
    }
}

}  // namespace
}  // namespace qarn
