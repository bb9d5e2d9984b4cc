// An empty unit: keeps the support library non-empty and gives the shared
// precompiled header a program to be built for.
