// A sockets library for the tests that exports ordinals 1 to 23 and 51 to 57
// but not 101 and after: loading it must fail at WSAAsyncSelect.
#include "platform/Modules.h"

namespace {
int Unused() { return -1; }
FARPROC P() { return reinterpret_cast<FARPROC>(Unused); }
}  // namespace

extern "C" const TOrdinalEntry tavro_ordinal_table[] = {
    {1, P()},  {2, P()},  {3, P()},  {4, P()},  {5, P()},  {6, P()},  {7, P()},  {8, P()},
    {9, P()},  {10, P()}, {11, P()}, {12, P()}, {13, P()}, {14, P()}, {15, P()}, {16, P()},
    {17, P()}, {18, P()}, {19, P()}, {20, P()}, {21, P()}, {22, P()}, {23, P()}, {51, P()},
    {52, P()}, {53, P()}, {54, P()}, {55, P()}, {56, P()}, {57, P()}, {0, nullptr},
};
