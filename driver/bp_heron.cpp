#include "driver/bp_heron.h"

#include "driver/backplane_frame.h"

namespace qarn::orlo {

void Heron_CheckBackPlaneDrive() {}
void Heron_CheckBackPlane() {
    NONE_CheckBackPlane();
}
int32_t Heron_GetBackPlaneStatusFromIDSEL(LM78Attr* attr, int32_t position) {
    return NONE_GetBackPlaneStatusFromIDSEL(attr, position);
}
int32_t Heron_CtlBackPlaneFromIDSEL(BPConf* conf, int32_t position) {
    return NONE_CtlBackPlaneFromIDSEL(conf, position);
}
int32_t Heron_CtlBackPlaneFromSCSIID(BPConf* conf, int32_t position, int32_t bay) {
    return NONE_CtlBackPlaneFromSCSIID(conf, position, bay);
}

}  // namespace qarn::orlo
