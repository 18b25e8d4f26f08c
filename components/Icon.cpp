/*
 * Collects the sizes in a fresh QIcon, dropping those held before.
 */
#include "components/Icon.h"

#include <QString>

void TIcon::LoadFromFiles(std::initializer_list<const char*> files)
{
    QIcon icon;
    for (const char* f : files)
        icon.addFile(QString::fromUtf8(f));
    icon_ = icon;
}
