/*
 * Fills the list of processors that discovery picks from, one object per supported function and
 * revision. The list owns the objects. Each one that keeps query values holds them for the
 * function it is working on, so one object can serve several functions in turn but not two at the
 * same time.
 */
#include "tavrel/rmi4/discovery/pdt_processor.h"
#include "tavrel/rmi4/functions/custom/processors.h"
#include "tavrel/rmi4/functions/processors.h"
#include "tavrel/rmi4/functions/sensing/processors.h"

namespace RMI4::Discovery::Public {

// Lookup order: the first processor of a function number and revision wins.
void PDTProcessor::RegisterProcessors() {
    processors_.push_back(std::make_unique<PDTF01Processor>());
    processors_.push_back(std::make_unique<PDTF11Processor>());
    processors_.push_back(std::make_unique<PDTF11ProcessorRev1>());
    processors_.push_back(std::make_unique<PDTF12Processor>());
    processors_.push_back(std::make_unique<PDTF19Processor>());
    processors_.push_back(std::make_unique<PDTF25Processor>());
    processors_.push_back(std::make_unique<PDTF34Processor>());
    processors_.push_back(std::make_unique<PDTF34ProcessorRev1>());
    processors_.push_back(std::make_unique<PDTF35Processor>());
    processors_.push_back(std::make_unique<PDTF38Processor>());
    processors_.push_back(std::make_unique<PDTF41Processor>());
    processors_.push_back(std::make_unique<PDTF54Processor>());
    processors_.push_back(std::make_unique<PDTF1AProcessor>());
    processors_.push_back(std::make_unique<PDTF31Processor>());
    processors_.push_back(std::make_unique<PDTF55Processor>());
    // The three F51 processors answer revisions 0, 1 and 2, so none of them hides another.
    processors_.push_back(std::make_unique<PDTF51Processor>());
    processors_.push_back(std::make_unique<PDTF51ProcessorRev1>());
    processors_.push_back(std::make_unique<PDTF51ProcessorRev2>());
}

}  // namespace RMI4::Discovery::Public
