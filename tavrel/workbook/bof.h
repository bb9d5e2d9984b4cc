#pragma once

// The records that open and close every substream.

#include <cstdint>

#include "tavrel/workbook/record.h"

namespace Biff {

namespace SubstreamType {
constexpr std::uint16_t Globals = 0x0005;
constexpr std::uint16_t Worksheet = 0x0010;
}  // namespace SubstreamType

class BOF : public Record {
  public:
    std::uint16_t version = 0x0600;
    std::uint16_t type = SubstreamType::Globals;
    std::uint16_t build = 0;
    std::uint16_t year = 0;
    std::uint32_t historyFlags = 0;
    std::uint32_t lowestVersion = 0;

  protected:
    void Decode(Bytes d) override;
};

class YEOF : public Record {};

}  // namespace Biff
