#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrel/runner/checks.h"

// The sensor's dimensions and electrode lists. An electrode list is ordered by
// image position (row for transmitters, column for receivers) and holds the
// controller's electrode numbers.
using ElectrodeList = std::vector<uint8_t>;

// Transmitters (image rows) and receivers (image columns) from F12 control 8; 0 when the read fails.
uint8_t ReadRowCount(const std::string& serialNumber);
uint8_t ReadColumnCount(const std::string& serialNumber);

// F55 control 2 and control 1 without their empty (0xFF) entries; empty when
// the register is not in the device's map or cannot be read.
ElectrodeList ReadTransmitterElectrodes(const std::string& serialNumber);
ElectrodeList ReadReceiverElectrodes(const std::string& serialNumber);

// Rows become transmitter and columns receiver electrode numbers. A position
// beyond its list is left as it is.
void MapFailuresToElectrodes(Failures& failures, const ElectrodeList& transmitters, const ElectrodeList& receivers);

// The list as the log's row or column labels.
std::vector<uint32_t> ElectrodeLabels(const ElectrodeList& list);
