// Start-up and shutdown of the bridge library when it is loaded and unloaded.
