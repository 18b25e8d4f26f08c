// Library loading by ordinal.
//
// A handle below 32 means failure. "WSOCK32.DLL" (any case) is the built-in
// sockets stand-in. Any other name is opened as a shared object (dlopen) that
// exports its ordinal table under the C symbol `tavro_ordinal_table`: an array
// of TOrdinalEntry ended by an entry with ordinal 0.
#pragma once

#include "Types.h"

#include <string>

using HMODULE = std::uintptr_t;
using FARPROC = void (*)();

extern "C" {
struct TOrdinalEntry {
    WORD ordinal;
    FARPROC proc;
};
}

#define TAVRO_ORDINAL_TABLE_SYMBOL "tavro_ordinal_table"

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddressOrdinal(HMODULE module, WORD ordinal);
bool FreeLibrary(HMODULE module);
UINT SetErrorMode(UINT mode);   // returns the previous mode

// Makes a table known under a module name (compared without case).
void RegisterBuiltinModule(const std::string& name, const TOrdinalEntry* table);

// Current reference count of a loaded module (0 when not loaded); for tests.
int ModuleRefCount(HMODULE module);
