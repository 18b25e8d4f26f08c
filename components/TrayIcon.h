// TTrayIcon: one icon with a tooltip in the notification area, whose mouse
// actions become events. It reaches the shell through the notify-icon request
// and receives the shell's reports on a hidden window of its own.
#pragma once

#include "components/Controls.h"
#include "components/Icon.h"
#include "components/TrayShell.h"
#include "platform/Messages.h"
#include "platform/Types.h"

#include <string>

// The shell's report of a mouse action on the icon (WM_USER + 1).
constexpr UINT WM_TRAYNOTIFY = WM_USER + 1;

class TTrayIcon : public TComponent {
public:
    static constexpr std::size_t MaxToolTip = 62;

    explicit TTrayIcon(TComponent* owner = nullptr);
    ~TTrayIcon() override;

    bool Active() const { return active_; }
    void SetActive(bool value);
    bool ShowDesigning() const { return showDesigning_; }
    void SetShowDesigning(bool value);   // design time only; ignored at run time
    const TIcon& Icon() const { return icon_; }
    void SetIcon(const TIcon& value);
    const std::string& ToolTip() const { return toolTip_; }
    void SetToolTip(const std::string& value);

    // A message for the user beside the icon (a desktop notification where
    // a notification server runs); false when nothing could show it.
    bool ShowMessage(const std::string& title, const std::string& text);

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnRightClick;

    // The hidden window the shell reports to.
    HWND WindowHandle() const { return window_; }

private:
    void FillRecord();
    bool AddIcon();
    bool UpdateIcon();
    bool RemoveIcon();
    void WndProc(TMessage& message);

    bool active_ = false;
    bool showDesigning_ = false;
    TIcon icon_;
    std::string toolTip_;
    HWND window_ = 0;
    TNotifyIconData record_;
};
