/*
 * Constructs the engine around an image it owns, a default one replacing null, with one error
 * context for both.
 */
#include "rovindel/flash/reflash_funcs.h"

#include <utility>

namespace rovindel {

ReflashFuncs::ReflashFuncs(ErrorContext* errors, std::unique_ptr<EngineImage> image)
    : RMIFuncs(errors), image_(image ? std::move(image) : MakeEngineImage()) {
    image_->SetErrorContext(errors);
}

ReflashFuncs::~ReflashFuncs() = default;

}  // namespace rovindel
