#pragma once

// The program works in its own folder, so the relative paths of its
// configuration resolve there whatever folder it was started from.

// Remembers the working folder and makes the program's folder current. False,
// with nothing changed, when the program's path cannot be found.
bool EnterProgramFolder();
// Makes the remembered folder current again.
void LeaveProgramFolder();
