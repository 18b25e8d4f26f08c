// TIcon: a picture for the notification area, held as a QIcon with all the
// sizes it was loaded with.
#pragma once

#include "platform/Types.h"

#include <QIcon>

#include <string>

class TIcon : public TObject {
public:
    bool Empty() const { return icon_.isNull(); }
    void Assign(const TIcon& other) { icon_ = other.icon_; }
    // Adds every file (a path or a ":/" resource) as one size of the icon.
    void LoadFromFiles(std::initializer_list<const char*> files);
    void SetQIcon(const QIcon& icon) { icon_ = icon; }
    const QIcon& Handle() const { return icon_; }

private:
    QIcon icon_;
};
