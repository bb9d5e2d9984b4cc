#pragma once

#include <memory>

#include "rovindel/flash/engine_image.h"
#include "rovindel/transport/rmi_funcs.h"

// The flash engine: the transport of one MCU with the image it flashes.
namespace rovindel {

class ReflashFuncs : public RMIFuncs {
  public:
    // Takes the image the engine works with (MakeEngineImage() by default).
    ReflashFuncs(ErrorContext* errors, std::unique_ptr<EngineImage> image);
    ~ReflashFuncs() override;

    EngineImage& image() { return *image_; }

  private:
    std::unique_ptr<EngineImage> image_;
};

}  // namespace rovindel
