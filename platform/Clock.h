// The local clock as days since 1899-12-30 with the time of day as fraction,
// to the millisecond.
#pragma once

#include "Types.h"

TDateTime Now();
// Seconds between two clock readings, no wrap at midnight.
double SecondsBetween(TDateTime later, TDateTime earlier);
