#include "app/AppIcon.h"

static void InitIconResources()
{
    // The resource lives in a static library; its initialiser has to be
    // referenced or the linker drops it.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(tavro_icons);
        done = true;
    }
}

TIcon TavroIcon()
{
    InitIconResources();
    TIcon icon;
    icon.LoadFromFiles({":/tavro/icons/tavro-16.png", ":/tavro/icons/tavro-22.png", ":/tavro/icons/tavro-24.png",
                        ":/tavro/icons/tavro-32.png", ":/tavro/icons/tavro-48.png", ":/tavro/icons/tavro-64.png",
                        ":/tavro/icons/tavro-128.png", ":/tavro/icons/tavro-256.png"});
    return icon;
}
