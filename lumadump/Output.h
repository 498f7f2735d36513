// SPDX-License-Identifier: MIT
// Placeholder until the program lands.
#ifndef LUMADUMP_OUTPUT_H
#define LUMADUMP_OUTPUT_H
#endif
