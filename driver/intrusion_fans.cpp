#include "driver/intrusion_fans.h"

namespace qarn::orlo {

void ClearChassisIntrusion() {}
int32_t SetMBFanSpeedGrade(int32_t, uint8_t) {
    return 0;
}
void SetDivisor(int32_t, int32_t) {}

}  // namespace qarn::orlo
