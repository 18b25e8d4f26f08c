// Loading the sockets library by ordinal, start-up and clean-up per object.
#include "net/orvelsock.h"
#include "platform/WinsockModule.h"
#include "platform/WinsockTestHooks.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using platform::winsock_test::StartupCount;

int StubStartupCalls()
{
    // The same object the loader opened, so the same counter.
    void* h = ::dlopen(TAVRO_STUB_WINSOCK, RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD opens nothing new, so a null handle means the stub is not in memory. The -1
    // keeps that apart from a count of 0.
    if (!h)
        return -1;
    int* calls = static_cast<int*>(::dlsym(h, "tavro_stub_startup_calls"));
    // The count is copied before dlclose, which gives back only the reference taken here.
    int n = calls ? *calls : -1;
    ::dlclose(h);
    return n;
}

TEST(Binding, FreshObjectIsUnloaded)
{
    TOrvelSocket s;
    EXPECT_FALSE(s.WinsockLoaded);
    EXPECT_FALSE(s.WinsockStarted);
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
    EXPECT_EQ(s.SockAddr.sin_family, 2);
    // The window exists from construction, before any library is loaded.
    EXPECT_NE(s.WindowHandle, HWND(0));
}

TEST(Binding, LoadsTheStandInByAnyCaseAndByDefault)
{
    struct Case {
        const char* name;
    };
    for (Case c : {Case{""}, Case{"WSOCK32.DLL"}, Case{"wsock32.dll"}, Case{"WSock32.Dll"}}) {
        SCOPED_TRACE(c.name);
        TOrvelSocket s;
        ASSERT_TRUE(s.LoadWinsock(c.name));
        EXPECT_TRUE(s.WinsockLoaded);
        // Handles start at 32; smaller values are load errors, as the failing loads below show.
        EXPECT_GE(s.LibHandle, HMODULE(32));
        EXPECT_EQ(ModuleRefCount(s.LibHandle), 1);
        // Every slot of the shared table is filled.
        auto* slots = reinterpret_cast<void* const*>(&Winsock);
        // The table is walked as a plain array of pointers, with its length taken from its size,
        // so a slot added later is checked too.
        for (std::size_t i = 0; i < sizeof(TWinsockTable) / sizeof(void*); ++i)
            EXPECT_NE(slots[i], nullptr) << "slot " << i;
        s.UnloadWinsock();
        EXPECT_FALSE(s.WinsockLoaded);
        EXPECT_EQ(ModuleRefCount(s.LibHandle), 0);
    }
}

TEST(Binding, MissingLibraryFailsQuietlyAndRestoresTheErrorMode)
{
    // A mode other than 0 is set first, so that a load which merely reset the mode would be
    // noticed. SetErrorMode returns the previous mode, which is how the last check reads it.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    TOrvelSocket s;
    EXPECT_FALSE(s.LoadWinsock("/nonexistent/libnosuchsockets.so"));
    EXPECT_FALSE(s.WinsockLoaded);
    EXPECT_LT(s.LibHandle, HMODULE(32));
    EXPECT_EQ(SetErrorMode(0), SEM_FAILCRITICALERRORS);
}

TEST(Binding, LibraryWithoutOrdinal101IsRefused)
{
    TOrvelSocket s;
    EXPECT_FALSE(s.LoadWinsock(TAVRO_PARTIAL_WINSOCK));
    EXPECT_FALSE(s.WinsockLoaded);
    EXPECT_GE(s.LibHandle, HMODULE(32));          // the load itself worked
    EXPECT_EQ(ModuleRefCount(s.LibHandle), 0);     // but it was not kept
    // The slots before the missing entry were written from it.
    EXPECT_EQ(reinterpret_cast<FARPROC>(Winsock.socket),
              GetProcAddressOrdinal(LoadLibraryA(TAVRO_PARTIAL_WINSOCK), 23));
    // The next object that loads the stand-in writes them all again.
    TOrvelSocket t;
    ASSERT_TRUE(t.StartWinsock());
    EXPECT_EQ(reinterpret_cast<FARPROC>(Winsock.socket),
              GetProcAddressOrdinal(t.LibHandle, 23));
}

TEST(Binding, FailedStartUpStaysLoadedAndIsTriedAgainWithoutReloading)
{
    TOrvelSocket s;
    ASSERT_TRUE(s.LoadWinsock(TAVRO_STUB_WINSOCK));
    int before = StubStartupCalls();
    EXPECT_FALSE(s.StartWinsock());
    EXPECT_FALSE(s.StartWinsock());
    EXPECT_EQ(StubStartupCalls(), before + 2);
    EXPECT_TRUE(s.WinsockLoaded);
    EXPECT_FALSE(s.WinsockStarted);
    EXPECT_TRUE(s.WinsockDescription.empty());
    EXPECT_EQ(s.MaxSockets, 0);
    EXPECT_EQ(ModuleRefCount(s.LibHandle), 1);
    // Windows Sockets 1.1 alone: it loads, without the lookup of both families.
    EXPECT_FALSE(s.ResolvesEveryFamily());
    s.UnloadWinsock();
    EXPECT_EQ(ModuleRefCount(s.LibHandle), 0);
    // Leave the table pointing at the stand-in for whoever comes next.
    TOrvelSocket t;
    ASSERT_TRUE(t.LoadWinsock(""));
    EXPECT_TRUE(t.ResolvesEveryFamily());
}

TEST(Binding, LongNameIsCutTo255Characters)
{
    const std::string name255(255, 'W');
    RegisterBuiltinModule(name255, platform::WinsockOrdinalTable());
    TOrvelSocket s;
    // 255 + 45 gives 300 characters, and the load succeeds because the first 255 match the
    // registered name exactly.
    EXPECT_TRUE(s.LoadWinsock(name255 + std::string(45, 'X')));
    EXPECT_TRUE(s.WinsockLoaded);
    // One character fewer does not name the module.
    TOrvelSocket t;
    EXPECT_FALSE(t.LoadWinsock(std::string(254, 'W')));
}

TEST(Binding, StartWinsockTwiceStartsOnce)
{
    ASSERT_EQ(StartupCount(), 0);
    TOrvelSocket s;
    // No LoadWinsock is needed first: StartWinsock loads the library itself when none is loaded.
    EXPECT_TRUE(s.StartWinsock());
    EXPECT_TRUE(s.WinsockLoaded);
    EXPECT_TRUE(s.WinsockStarted);
    EXPECT_FALSE(s.WinsockDescription.empty());
    EXPECT_FALSE(s.WinsockStatus.empty());
    EXPECT_GT(s.MaxSockets, 0);
    EXPECT_TRUE(s.StartWinsock());
    EXPECT_EQ(StartupCount(), 1);
    EXPECT_EQ(ModuleRefCount(s.LibHandle), 1);
    // Stopping undoes the start-up only; the library stays loaded until it is unloaded or the
    // object goes.
    s.StopWinsock();
    EXPECT_FALSE(s.WinsockStarted);
    EXPECT_TRUE(s.WinsockLoaded);
    EXPECT_EQ(StartupCount(), 0);
}

TEST(Binding, EachObjectLoadsAndStartsForItself)
{
    ASSERT_EQ(StartupCount(), 0);
    auto a = std::make_unique<TOrvelSocket>();
    auto b = std::make_unique<TOrvelSocket>();
    ASSERT_TRUE(a->StartWinsock());
    ASSERT_TRUE(b->StartWinsock());
    EXPECT_EQ(a->LibHandle, b->LibHandle);
    EXPECT_EQ(ModuleRefCount(a->LibHandle), 2);
    EXPECT_EQ(StartupCount(), 2);

    HMODULE lib = a->LibHandle;
    // Unloading a started object also stops it, so both counts drop from 2 to 1.
    a->UnloadWinsock();
    EXPECT_FALSE(a->WinsockStarted);
    EXPECT_FALSE(a->WinsockLoaded);
    EXPECT_EQ(ModuleRefCount(lib), 1);
    EXPECT_EQ(StartupCount(), 1);

    // The other keeps working.
    b->CreateSocket();
    EXPECT_EQ(b->LastError, 0);
    EXPECT_NE(b->SocketHandle, INVALID_SOCKET);
    b->Close();

    // Destroying a started object stops and unloads it.
    b.reset();
    EXPECT_EQ(ModuleRefCount(lib), 0);
    EXPECT_EQ(StartupCount(), 0);
}

TEST(Binding, CallsWithoutStartUpFailWithNotInitialised)
{
    // Start-ups are counted across objects, so one left over from elsewhere would let the calls
    // below succeed.
    ASSERT_EQ(StartupCount(), 0);
    TOrvelSocket s;
    ASSERT_TRUE(s.LoadWinsock(""));
    s.CreateSocket();
    EXPECT_EQ(s.LastError, WSANOTINITIALISED);
    EXPECT_EQ(s.SocketHandle, INVALID_SOCKET);
    // Cleared so that the next check sees an error set by ResolveHost and not the one left by
    // CreateSocket.
    s.LastError = 0;
    s.ResolveHost("localhost");
    EXPECT_EQ(s.LastError, WSANOTINITIALISED);
    EXPECT_EQ(s.ResolveTask, HANDLE(0));
    EXPECT_EQ(Winsock.WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(Winsock.WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Binding, ModuleHandlesCountEveryLoad)
{
    HMODULE a = LoadLibraryA("WSOCK32.DLL");
    HMODULE b = LoadLibraryA("wsock32.dll");
    ASSERT_GE(a, HMODULE(32));
    EXPECT_EQ(a, b);
    EXPECT_EQ(ModuleRefCount(a), 2);
    EXPECT_NE(GetProcAddressOrdinal(a, 116), nullptr);
    EXPECT_EQ(GetProcAddressOrdinal(a, 24), nullptr);
    EXPECT_EQ(GetProcAddressOrdinal(a, 0), nullptr);
    EXPECT_TRUE(FreeLibrary(a));
    // Both loads gave the same handle, so it stays valid until the second FreeLibrary; a third one
    // fails.
    EXPECT_EQ(ModuleRefCount(a), 1);
    EXPECT_TRUE(FreeLibrary(b));
    EXPECT_EQ(ModuleRefCount(a), 0);
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetProcAddressOrdinal(a, 1), nullptr);
    EXPECT_LT(LoadLibraryA(nullptr), HMODULE(32));
    EXPECT_LT(LoadLibraryA(""), HMODULE(32));
}

}  // namespace
