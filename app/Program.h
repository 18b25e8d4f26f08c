// The program's life: the three windows are made in the order PrefForm,
// LogForm, DoForm, and destroyed in the reverse order, each writing its part
// of the settings file.
#pragma once

#include "app/CommandLine.h"

// False when another program holds the watch folder (PrefForm->StartRefusal
// says so): only PrefForm is made, nothing is loaded, and DestroyForms then
// writes nothing. given: values of the command line, taken by PrefForm's
// FormCreate as if typed into the window.
bool CreateForms(const TGivenSettings& given = {});
// Whether this start goes to the tray: trayGiven (--tray), or [settings]
// starttray=1 in the settings file.
bool StartsInTray(bool trayGiven);
// Shows the preferences window. Headless or in the tray it shows nothing
// and acts as if "use" were pressed: the driver is armed, and "Properties"
// brings the window.
void StartProgram(bool tray = false);
// False when the end could not write all its files (settings, histories,
// log, queue); each failure has been presented.
bool DestroyForms();
