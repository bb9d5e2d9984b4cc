// Keeps the core library non-empty while its parts arrive.
