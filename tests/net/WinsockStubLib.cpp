// A complete sockets library for the tests whose start-up always fails
// (WSASYSNOTREADY) and counts its calls.
#include "platform/Modules.h"
#include "platform/WinsockTypes.h"

extern "C" {
// C linkage keeps the symbol unmangled, so it can be found by its plain name. Nothing here resets
// the count.
int tavro_stub_startup_calls = 0;
}

namespace {
int Unused() { return -1; }
int Startup(WORD, TWSAData*)
{
    ++tavro_stub_startup_calls;
    return WSASYSNOTREADY;
}
int Cleanup() { return 0; }
// Gives the same code as Startup, even if Startup has not run.
int LastError() { return WSASYSNOTREADY; }
// A template, because the entries have different signatures. The cast drops the type, so a caller
// must cast back to the exact signature before calling.
template <typename F>
FARPROC P(F f)
{
    return reinterpret_cast<FARPROC>(f);
}
}  // namespace

// The linkage block also gives this const array external linkage, which a namespace-scope const
// otherwise lacks. The zero ordinal with a null pointer ends the list.
extern "C" const TOrdinalEntry tavro_ordinal_table[] = {
    {1, P(Unused)},   {2, P(Unused)},   {3, P(Unused)},   {4, P(Unused)},   {5, P(Unused)},
    {6, P(Unused)},   {7, P(Unused)},   {8, P(Unused)},   {9, P(Unused)},   {10, P(Unused)},
    {11, P(Unused)},  {12, P(Unused)},  {13, P(Unused)},  {14, P(Unused)},  {15, P(Unused)},
    {16, P(Unused)},  {17, P(Unused)},  {18, P(Unused)},  {19, P(Unused)},  {20, P(Unused)},
    {21, P(Unused)},  {22, P(Unused)},  {23, P(Unused)},  {51, P(Unused)},  {52, P(Unused)},
    {53, P(Unused)},  {54, P(Unused)},  {55, P(Unused)},  {56, P(Unused)},  {57, P(Unused)},
    {101, P(Unused)}, {102, P(Unused)}, {103, P(Unused)}, {104, P(Unused)}, {105, P(Unused)},
    {106, P(Unused)}, {107, P(Unused)}, {108, P(Unused)}, {109, P(Unused)}, {110, P(Unused)},
    {111, P(LastError)}, {112, P(Unused)}, {113, P(Unused)}, {114, P(Unused)},
    {115, P(Startup)}, {116, P(Cleanup)}, {0, nullptr},
};
