/*
 * Runs a whole discovery and turns its outcome into a status number. Discover scans the pages
 * first, then builds functions from the records while counting interrupt sources and noting base
 * addresses, then sizes F01's registers and corrects the register map. A function that fails is
 * noted as an error on the root and the rest go on, whereas a failed page scan ends the run.
 */
#include "tavrel/rmi4/discovery/pdt_processor.h"

#include <cstdio>
#include <exception>
#include <string>

#include "tavrel/rmi4/discovery/interrupt_sizing.h"
#include "tavrel/rmi4/discovery/page_scan.h"
#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

std::string ProcessingError(uint8_t number, uint8_t version, const std::exception& error) {
    char text[48];
    std::snprintf(text, sizeof text, "Error during processing F$%02x revison %u. ", number, version);
    return text + std::string(error.what());
}

}  // namespace

int RunDiscovery(ISensorDevice* device, Functions* root) {
    if (root == nullptr || device == nullptr) return 2;
    try {
        Public::PDTProcessor processor(*device, 0, 5);
        const int status = processor.Discover(*root);
        // Gives 0 only if the error bit is clear and the status is below 10; any other status
        // becomes 4.
        return (status & kRootHasErrors) == 0 && status < 10 ? 0 : 4;
    } catch (const Exception& error) {
        // The caller reports the first error text: the reason stays with the root.
        root->AddError(error.what());
        // Sets discovery's own failures (4) apart from others, such as a failed read that carries
        // the device's code (6).
        return error.Code() == kDiscoveryErrorCode ? 4 : 6;
    } catch (const Common::Exception& error) {
        root->AddError(error.what());
        return 4;
    }
}

namespace Public {

int PDTProcessor::Discover(Functions& root) {
    BaseAddressMap bases;
    std::vector<PageRecord> records;
    for (int page = firstPage_; page <= lastPage_; ++page) {
        // No function is built until every page is scanned, so a read failure here leaves no
        // half-built tree. Empty pages leave no record.
        if (auto record = ScanPage(reader_, static_cast<uint8_t>(page))) records.push_back(std::move(*record));
    }
    int interruptPosition = 0;
    for (const PageRecord& record : records) {
        if (record.style == PageRecord::kDescriptor) {
            ProcessDescriptors(root, record, interruptPosition, bases);
        } else {
            ProcessClassic(root, record, interruptPosition, bases);
        }
    }
    // Has to follow the loop: interruptPosition runs on across pages and is the device's total
    // only now.
    SizeF01InterruptRegisters(root, interruptPosition);
    if (root.GetFunctions().empty()) ThrowDiscoveryException("PDT is empty");
    return CorrectRegisterMap(root, firstPage_, lastPage_, bases);
}

PDTFunctionProcessor* PDTProcessor::FindProcessor(uint8_t number, uint8_t revision) {
    // The list is filled on first use. It owns the processors, so the pointer returned is good
    // only while the list keeps them.
    if (processors_.empty()) RegisterProcessors();
    for (const auto& processor : processors_) {
        if (processor->GetFunctionNumber() == number && processor->GetRevision() == revision) return processor.get();
    }
    return nullptr;
}

void PDTProcessor::ProcessClassic(Functions& root, const PageRecord& record, int& interruptPosition,
                                  BaseAddressMap& bases) {
    for (const PdtEntry& entry : record.entries) {
        if (PDTFunctionProcessor* processor = FindProcessor(entry.number, entry.Version())) {
            // Only known functions take an ordinal, and one whose processing fails has still used
            // its own.
            ++ordinal_;
            try {
                processor->Process(reader_, root, entry, interruptPosition, record.page, ordinal_);
            } catch (const std::exception& error) {
                root.AddError(ProcessingError(entry.number, entry.Version(), error));
            }
        } else {
            char text[48];
            std::snprintf(text, sizeof text, "F$%02x revision %u is UNKNOWN", entry.number, entry.Version());
            root.AddError(text);
        }
        // Counted for unknown and failed functions too, since their sources still occupy
        // positions. With counts of 2, 1 and 1 from position 0, the third entry starts at 3 even
        // if the second is unknown.
        interruptPosition += entry.InterruptCount();
    }
    for (const PdtEntry& entry : record.entries) {
        for (uint8_t base : {entry.dataBase, entry.controlBase, entry.commandBase, entry.queryBase}) {
            // Bases of unknown or failed functions are entered as well. Base $10 on page 2 becomes
            // key $0210, and if two entries share an address the later one stays.
            bases[static_cast<uint16_t>(record.page << 8 | base)] = entry.number;
        }
    }
}

void PDTProcessor::ProcessDescriptors(Functions& root, const PageRecord& record, int& interruptPosition,
                                      BaseAddressMap& bases) {
    for (const FunctionDescriptor& descriptor : record.descriptors) {
        // Each register group starts a collection as a classic base does, so a
        // gap before it is filled up to it.
        for (const RegisterGroupDescriptor& group : descriptor.groups) {
            if (group.count != 0) bases[static_cast<uint16_t>(descriptor.page << 8 | group.address)] = descriptor.number;
        }
        try {
            descriptorProcessor_.Process(root, descriptor, interruptPosition);
            // Reached only if Process returns, so a descriptor that throws, such as a duplicate
            // number, takes no interrupt positions, though its bases are already entered.
            interruptPosition += descriptor.InterruptCount();
        } catch (const std::exception& error) {
            root.AddError(ProcessingError(descriptor.number, descriptor.Version(), error));
        }
    }
}

}  // namespace Public
}  // namespace RMI4::Discovery
