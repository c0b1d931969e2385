// The daemon's read of the locator LED state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/intrusion_kick.h"
#include "platform/sys_model.h"
#include "tests/polling/polling_fixture.h"
#include "tests/support/sys_log_capture.h"

namespace qarn::test {
namespace {

constexpr char kLocatorState[] = ".1.3.6.1.4.1.32473.1.9999.12.1.0";
constexpr int32_t kFennocN = 23;  // message LED type 4, locator on the backplane monitor
constexpr int32_t kDorvan = 6;    // no message LED

class LocatorTest : public PollingTest {};

// The row is set to 7 before each case, a value the driver never answers here. A 7 afterwards
// therefore proves that nothing was published, either because the request failed or because the
// model has no message LED and the driver was not asked.
TEST_F(LocatorTest, TheStateReachesItsObjectAndAFailureIsLoggedOnly) {
    struct Case {
        int32_t model;
        int32_t locator;
        bool fail;
        int asked;
        int32_t object;
        std::vector<std::string> log;
    };
    const std::string error =
        "Error #102(GetLocatorLEDStatus): GET_LOCATOR_LED_STATUS ioctl error!";
    const Case cases[] = {
        {kFennocN, 1, false, 1, 1, {}},
        {kFennocN, 0, false, 1, 0, {}},
        {kFennocN, 0, true, 1, 7, {error}},
        {kDorvan, 1, false, 0, 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        MODEL_SetModelParameters(c.model);
        Row(kLocatorState).Value = 7;
        // All cases run in one fixture, so the requests of the case before must go, or the count
        // of locator requests would add up.
        orlo_.commands.clear();
        orlo_.locator = c.locator;
        orlo_.failLocator = c.fail;
        SysLogCapture log;
        GetLocatorLEDStatus();
        EXPECT_EQ(orlo_.Count(GET_LOCATOR_LED_STATUS), c.asked);
        EXPECT_EQ(Value(kLocatorState), c.object);
        EXPECT_EQ(log.Texts(), c.log);
    }
}

}  // namespace
}  // namespace qarn::test
