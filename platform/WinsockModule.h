// Internal: the sockets stand-in as a built-in module.
#pragma once

#include "Modules.h"

namespace platform {

// Registers "WSOCK32.DLL" once; LoadLibraryA calls it before every load.
void EnsureWinsockModuleRegistered();

// The stand-in's ordinal table (46 entries, ended by ordinal 0).
const TOrdinalEntry* WinsockOrdinalTable();

}  // namespace platform
