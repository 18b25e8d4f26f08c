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
// Shows the preferences window; headless, acts as if "use" were pressed.
void StartProgram();
// False when the end could not write all its files (settings, histories,
// log, queue); each failure has been presented.
bool DestroyForms();
