// SPDX-License-Identifier: MIT
// Placeholder until the program lands.
int main()
{
    return 0;
}
