// The compound file through libgsf's OLE2 reader.

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <mutex>

#include "tavrel/workbook/compound_file.h"

namespace Biff {

namespace {

// Releases a GObject reference.
struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using InputPtr = std::unique_ptr<GsfInput, Unref>;
using InfilePtr = std::unique_ptr<GsfInfile, Unref>;

// A stream's data with what keeps them valid: the stream, then the file's bytes.
struct StreamData {
    StreamData(std::shared_ptr<const void> fileBytes, InputPtr input)
        : bytes(std::move(fileBytes)), stream(std::move(input)) {}
    std::shared_ptr<const void> bytes;
    InputPtr stream;  // released before the bytes it reads
};

class GsfCompoundFile final : public CompoundFile {
  public:
    GsfCompoundFile(std::shared_ptr<const void> bytes, InfilePtr file)
        : bytes_(std::move(bytes)), file_(std::move(file)) {}

    bool HasStream(const std::string& name) override {
        InputPtr stream(gsf_infile_child_by_name(file_.get(), name.c_str()));
        return stream != nullptr;
    }

    std::shared_ptr<const void> ReadStream(const std::string& name, Bytes& bytes, std::size_t limit) override {
        bytes = {};
        InputPtr stream(gsf_infile_child_by_name(file_.get(), name.c_str()));
        if (!stream) return nullptr;
        const gsf_off_t size = gsf_input_size(stream.get());
        if (size < 0 || static_cast<std::uint64_t>(size) > limit) return nullptr;
        // One read of the whole stream: where its blocks lie in a row, the data
        // come straight from the file's bytes; otherwise from a buffer the stream
        // keeps. Either way they live as long as the stream and the file's bytes.
        const auto length = static_cast<std::size_t>(size);
        const guint8* data = nullptr;
        if (length > 0) {
            data = gsf_input_read(stream.get(), length, nullptr);
            if (!data) return nullptr;
        }
        auto owner = std::make_shared<StreamData>(bytes_, std::move(stream));
        if (data) bytes = Bytes(data, length);
        return owner;
    }

  private:
    // The file's bytes, read by the input behind file_: released after it.
    std::shared_ptr<const void> bytes_;
    InfilePtr file_;
};

}  // namespace

std::unique_ptr<CompoundFile> OpenCompoundFile(Bytes bytes, std::shared_ptr<const void> owner) {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        gsf_init();
        // A damaged file makes the OLE2 reader log assertion failures as it
        // refuses blocks; the caller learns of the damage from what loads.
        g_log_set_handler("libgsf:msole", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
    // Read from memory: the file was opened and size-checked by the caller.
    InputPtr input(gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!input) return nullptr;
    GError* error = nullptr;
    InfilePtr file(gsf_infile_msole_new(input.get(), &error));
    if (error) g_error_free(error);
    if (!file) return nullptr;
    return std::make_unique<GsfCompoundFile>(std::move(owner), std::move(file));
}

}  // namespace Biff
