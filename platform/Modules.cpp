#include "Modules.h"

#include "WinsockModule.h"

#include <dlfcn.h>

#include <cctype>
#include <map>
#include <string>

namespace {

// Windows reports a failed load with a value below 32; these two say why.
constexpr HMODULE kFileNotFound = 2;
constexpr HMODULE kBadFormat = 11;

struct Loaded {
    std::string key;                    // upper-case name (built-in) or empty
    const TOrdinalEntry* table = nullptr;
    void* dl = nullptr;                 // dlopen handle for shared objects
    int refs = 0;
};

struct Registry {
    std::map<std::string, const TOrdinalEntry*> builtins;  // by upper-case name
    std::map<HMODULE, Loaded> loaded;
    HMODULE nextHandle = 0x10000;
    UINT errorMode = 0;
};

Registry& registry()
{
    static Registry r;
    return r;
}

std::string upper(const std::string& s)
{
    std::string u = s;
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

HMODULE findLoaded(const std::string& key, void* dl)
{
    for (auto& [h, m] : registry().loaded)
        if ((dl && m.dl == dl) || (!dl && !key.empty() && m.key == key))
            return h;
    return 0;
}

HMODULE addLoaded(Loaded m)
{
    auto& r = registry();
    HMODULE h = r.nextHandle;
    r.nextHandle += 0x10000;   // like module base addresses: far apart, never below 32
    m.refs = 1;
    r.loaded.emplace(h, std::move(m));
    return h;
}

}  // namespace

void RegisterBuiltinModule(const std::string& name, const TOrdinalEntry* table)
{
    registry().builtins[upper(name)] = table;
}

HMODULE LoadLibraryA(const char* name)
{
    // Done here rather than by a static initialiser, which the linker may
    // drop from a static library.
    platform::EnsureWinsockModuleRegistered();
    if (!name || !*name)
        return kFileNotFound;
    auto& r = registry();

    std::string key = upper(name);
    auto b = r.builtins.find(key);
    if (b != r.builtins.end()) {
        if (HMODULE h = findLoaded(key, nullptr)) {
            ++r.loaded[h].refs;
            return h;
        }
        return addLoaded({key, b->second, nullptr, 0});
    }

    // RTLD_NODELETE: entry points fetched from a library stay callable after
    // its last FreeLibrary, since the shared table is never cleared.
    void* dl = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!dl)
        return kFileNotFound;
    if (HMODULE h = findLoaded(std::string(), dl)) {
        ::dlclose(dl);   // the library keeps its own count; we keep ours
        ++r.loaded[h].refs;
        return h;
    }
    auto* table = static_cast<const TOrdinalEntry*>(::dlsym(dl, TAVRO_ORDINAL_TABLE_SYMBOL));
    if (!table) {
        ::dlclose(dl);
        return kBadFormat;
    }
    return addLoaded({std::string(), table, dl, 0});
}

FARPROC GetProcAddressOrdinal(HMODULE module, WORD ordinal)
{
    auto& r = registry();
    auto it = r.loaded.find(module);
    if (it == r.loaded.end() || ordinal == 0)
        return nullptr;
    for (const TOrdinalEntry* e = it->second.table; e->ordinal != 0; ++e)
        if (e->ordinal == ordinal)
            return e->proc;
    return nullptr;
}

bool FreeLibrary(HMODULE module)
{
    auto& r = registry();
    auto it = r.loaded.find(module);
    if (it == r.loaded.end())
        return false;
    if (--it->second.refs == 0) {
        void* dl = it->second.dl;
        r.loaded.erase(it);
        if (dl)
            ::dlclose(dl);
    }
    return true;
}

UINT SetErrorMode(UINT mode)
{
    UINT previous = registry().errorMode;
    registry().errorMode = mode;
    return previous;
}

int ModuleRefCount(HMODULE module)
{
    auto& r = registry();
    auto it = r.loaded.find(module);
    return it == r.loaded.end() ? 0 : it->second.refs;
}
