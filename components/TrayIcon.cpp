/*
 * Keeps the picture, tooltip and active flag of one notification icon, and while active sends the
 * shell a complete record after each change. Mouse reports come back as messages to a hidden
 * window, where WndProc turns them into events. That window has to exist before the icon is added
 * and outlive it, since window and id together identify the icon.
 */
#include "components/TrayIcon.h"

#include <algorithm>
#include <cstring>

TTrayIcon::TTrayIcon(TComponent* owner) : TComponent(owner)
{
    window_ = AllocateHWnd([this](TMessage& m) { WndProc(m); });
}

TTrayIcon::~TTrayIcon()
{
    if (active_)
        RemoveIcon();
    DeallocateHWnd(window_);
}

void TTrayIcon::SetActive(bool value)
{
    if (value == active_)
        return;
    active_ = value;
    if (value)
        AddIcon();
    else
        RemoveIcon();
}

void TTrayIcon::SetShowDesigning(bool)
{
    // There is no form designer at run time; the property stays false.
}

void TTrayIcon::SetIcon(const TIcon& value)
{
    if (&value == &icon_)
        return;
    icon_.Assign(value);
    UpdateIcon();
}

void TTrayIcon::SetToolTip(const std::string& value)
{
    // A 63-byte text whose last two bytes form one character starts at n = 62, finds a
    // continuation byte there and is cut to 61.
    std::size_t n = std::min(value.size(), MaxToolTip);
    // Never end inside a UTF-8 sequence.
    if (n < value.size())
        while (n > 0 && (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80)
            --n;
    toolTip_ = value.substr(0, n);
    UpdateIcon();
}

bool TTrayIcon::ShowMessage(const std::string& title, const std::string& text)
{
    return Shell_ShowMessage(window_, 0, title, text);
}

void TTrayIcon::FillRecord()
{
    record_ = TNotifyIconData{};
    record_.Wnd = window_;
    record_.uID = 0;
    record_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    record_.uCallbackMessage = WM_TRAYNOTIFY;
    // Borrowed pointer to the member; null makes the shell hide the icon.
    record_.hIcon = icon_.Empty() ? nullptr : &icon_;
    std::memcpy(record_.szTip, toolTip_.data(), std::min(toolTip_.size(), sizeof record_.szTip - 1));
}

bool TTrayIcon::AddIcon()
{
    FillRecord();
    return Shell_NotifyIconA(NIM_ADD, record_);
}

bool TTrayIcon::UpdateIcon()
{
    if (!active_)
        return false;
    FillRecord();
    return Shell_NotifyIconA(NIM_MODIFY, record_);
}

bool TTrayIcon::RemoveIcon()
{
    // A delete looks up only window and id, still in the record from the last FillRecord.
    return Shell_NotifyIconA(NIM_DELETE, record_);
}

void TTrayIcon::WndProc(TMessage& message)
{
    if (message.Msg != WM_TRAYNOTIFY) {
        message.Result = DefWindowProcA(window_, message.Msg, message.WParam, message.LParam);
        return;
    }
    // LParam carries the mouse code, such as 517 for a right click.
    switch (static_cast<UINT>(message.LParam)) {
    case WM_LBUTTONUP:
        if (OnClick)
            OnClick(this);
        break;
    case WM_LBUTTONDBLCLK:
        if (OnDblClick)
            OnDblClick(this);
        break;
    case WM_RBUTTONUP:
        if (OnRightClick) {
            TPoint p;
            GetCursorPos(p);
            OnRightClick(this, mbRight, 0, p.X, p.Y);
        }
        break;
    default:
        break;
    }
}
