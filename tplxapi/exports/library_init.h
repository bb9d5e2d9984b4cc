#pragma once

// Steps of the bridge library's load and unload that belong to the transports.
// They run after the debug print is ready and before it is shut down; each
// transport that needs per-process set-up adds its call to library_init_streams.cpp beside this file.
void LibraryAttachStreams();
void LibraryDetachStreams();
