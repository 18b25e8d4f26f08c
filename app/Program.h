// The program's life: the three windows are made in the order PrefForm,
// LogForm, DoForm, and destroyed in the reverse order, each writing its part
// of the settings file.
#pragma once

// False when another program holds the watch folder (PrefForm->StartRefusal
// says so): only PrefForm is made, nothing is loaded, and DestroyForms then
// writes nothing.
bool CreateForms();
// Shows the preferences window; headless, acts as if "use" were pressed.
void StartProgram();
// False when the end could not write all its files (settings, histories,
// log, queue); each failure has been presented.
bool DestroyForms();
