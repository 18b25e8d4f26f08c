// The program's own icon, drawn for it and shipped as a resource at
// 16 x 16 and larger sizes.
#pragma once

#include "components/Icon.h"

TIcon TavroIcon();
