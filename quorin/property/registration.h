#pragma once

class PropertyRegistry;

// Registers the nineteen properties in their fixed order. Called explicitly
// (the process-wide registry does so when it is created): registrations kept
// in static initialisers of an archive's objects would be dropped by the linker.
void RegisterAllProperties(PropertyRegistry& registry);
