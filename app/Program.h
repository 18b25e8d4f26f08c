// The program's life: the three windows are made in the order PrefForm,
// LogForm, DoForm, and destroyed in the reverse order, each writing its part
// of the settings file.
#pragma once

void CreateForms();
// Shows the preferences window; headless, acts as if "use" were pressed.
void StartProgram();
void DestroyForms();
