// SPDX-License-Identifier: MIT
#include "Asn1BerSerializer.h"
#include "Asn1BerSerializer_p.h"
