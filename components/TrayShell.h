// The notification area as the tray component sees it: the shell's
// notify-icon request and the cursor position, over QSystemTrayIcon.
//
// The shell reports mouse actions on an icon by posting the record's callback
// message to the record's window, with the icon identifier as first parameter
// and the mouse message (514 left up, 515 left double click, 517 right up) as
// second.
#pragma once

#include "platform/Types.h"

#include <string>

class TIcon;

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;

constexpr UINT WM_LBUTTONUP = 514;
constexpr UINT WM_LBUTTONDBLCLK = 515;
constexpr UINT WM_RBUTTONUP = 517;

struct TNotifyIconData {
    DWORD cbSize = sizeof(TNotifyIconData);
    HWND Wnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    const TIcon* hIcon = nullptr;   // null for an empty icon
    char szTip[64] = {};
};

bool Shell_NotifyIconA(DWORD message, const TNotifyIconData& data);

// A short message for the user from the icon (wnd, id): a freedesktop
// notification when a notification server runs on the session bus, else the
// icon's own balloon. Counted whether or not anything could show it; false
// when nothing did.
bool Shell_ShowMessage(HWND wnd, UINT id, const std::string& title, const std::string& text);

struct TPoint {
    int X = 0;
    int Y = 0;
};
// The mouse cursor in screen coordinates.
bool GetCursorPos(TPoint& point);

// Without a display there is no notification area: requests are counted but
// refused and nothing is shown.
void SetShellAvailable(bool available);
bool ShellAvailable();
// Whether the desktop has a notification area now (a StatusNotifierItem
// host or an XEmbed tray); needs the Qt application object.
bool NotificationAreaPresent();

// Diagnostics for tests: requests made per kind, and icons now shown.
int ShellRequestCount(DWORD message);
int ShellIconCount();
// Messages asked for, and the title and text of the last one.
int ShellMessageCount();
std::string ShellLastMessage();   // "title: text"
// The tooltip and icon of a shown icon, as the shell holds them.
bool ShellIconState(HWND wnd, UINT id, std::string& tip, bool& hasIcon);
