#include "driver/asr.h"

namespace qarn::orlo {

void ASR_Init() {}
void ASR_Enable() {}
void ASR_Disable() {}
void ASR_ResetTimer() {}

}  // namespace qarn::orlo
