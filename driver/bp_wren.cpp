#include "driver/bp_wren.h"

#include "driver/backplane_frame.h"

namespace qarn::orlo {

void Wren_CheckBackPlaneDrive() {}
void Wren_CheckBackPlaneLEDFan() {}
void Wren_Test() {}
void Wren_CheckBackPlane() {
    NONE_CheckBackPlane();
}
int32_t Wren_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position) {
    return NONE_GetBackPlaneStatusFromIDSEL(attr, position);
}
int32_t Wren_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    return NONE_CtlBackPlaneFromIDSEL(conf, position);
}
int32_t Wren_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay) {
    return NONE_CtlBackPlaneFromSCSIID(conf, position, bay);
}

}  // namespace qarn::orlo
