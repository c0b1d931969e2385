#include "driver/bp_heron.h"

namespace qarn::orlo {

int32_t Heron_CtlBackPlaneFromIDSEL(BPConf*, int32_t) {
    return 0;
}

}  // namespace qarn::orlo
