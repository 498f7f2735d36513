// SPDX-License-Identifier: MIT
#include "Output.h"
