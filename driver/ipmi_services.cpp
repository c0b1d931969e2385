#include "driver/ipmi_services.h"

#include "driver/orlo.h"

namespace qarn::orlo {

int32_t QARNSMB_IPMI_CheckIPMIExist() {
    return 0;
}
int32_t QARNSMB_IPMI_ReadCommand(uint8_t, uint8_t, uint8_t, uint8_t*) {
    return 0;
}
int32_t QARNSMB_IPMI_WriteCommand(uint8_t, uint8_t, uint8_t, uint8_t*) {
    return 0;
}

int32_t QARNSMB_IPMI_SEL_SetTime(uint32_t) {
    return 0;
}
int32_t QARNSMB_IPMI_SEL_GetEntry(uint16_t, uint8_t*) {
    return kNoValue;
}
int32_t QARNSMB_IPMI_SEL_AddEntry(const uint8_t*) {
    return 0;
}
int32_t QARNSMB_IPMI_SEL_Erase() {
    return 0;
}
int32_t QARNSMB_IPMI_SEL_DeleteFirst() {
    return 0;
}
int32_t QARNSMB_IPMI_SEL_GetUsage() {
    return kNoValue;
}

}  // namespace qarn::orlo
