// The descriptor owner lives in platform/ so the simulator shares it; this
// name stays for the includers that still use it.
#pragma once

#include "platform/unique_fd.h"
