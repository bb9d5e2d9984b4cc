/*
 * Picks the device library for a connection by double dispatch: the record's accept calls back the
 * visit overload for its concrete type, which leaves the name for libraryFileFor to return.
 */
#include "quorin/commonlib/tplx/library_files.h"

#include "quorin/commonlib/protocol.h"

namespace commonlib::tplx {

namespace {

class LibraryChoice : public ProtocolVisitor {
  public:
    void visit(HidI2cInsystemProtocol&) override { file = kHidLibraryFile; }
    void visit(HidUsbProtocol&) override { file = kHidLibraryFile; }
    void visit(HidI2cProtocol&) override { file = kBridgeLibraryFile; }
    void visit(RmiI2cProtocol&) override { file = kBridgeLibraryFile; }
    void visit(MemoryProtocol&) override { file = nullptr; }
    void visit(NullProtocol&) override { file = nullptr; }

    // Stays null, meaning no library, if accept calls no visit.
    const char* file = nullptr;
};

}  // namespace

const char* libraryFileFor(Protocol& protocol) {
    LibraryChoice choice;
    protocol.accept(choice);
    return choice.file;
}

}  // namespace commonlib::tplx
