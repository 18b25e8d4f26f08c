// Basic types shared by the platform layer and the code above it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

using HWND = std::uintptr_t;       // 0 is never a valid window
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using TDateTime = double;          // days since 1899-12-30, fraction = time of day

constexpr UINT WM_QUERYENDSESSION = 17;
constexpr UINT WM_TIMER = 275;
constexpr UINT WM_USER = 1024;

inline WORD LoWord(LPARAM v) { return static_cast<WORD>(static_cast<std::uintptr_t>(v) & 0xFFFF); }
inline WORD HiWord(LPARAM v) { return static_cast<WORD>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFF); }

// A window message as handed to a window procedure; the procedure may set Result.
struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

class TObject {
public:
    virtual ~TObject() = default;
};

// Event handlers are bound methods; an unassigned one is empty and is skipped.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// The error raised by platform calls (a file that cannot be created, a value
// out of range). It ends the handler it escapes from and is then shown by the
// application object.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// Base of the non-visual components. The owner is informational: owners hold
// what they own in members and free it in their destructors.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr) : Owner(owner) {}
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;
    TComponent* Owner;
};
