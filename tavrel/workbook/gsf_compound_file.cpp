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

class GsfCompoundFile final : public CompoundFile {
  public:
    GsfCompoundFile(std::unique_ptr<std::string> bytes, InfilePtr file)
        : bytes_(std::move(bytes)), file_(std::move(file)) {}

    bool HasStream(const std::string& name) override {
        InputPtr stream(gsf_infile_child_by_name(file_.get(), name.c_str()));
        return stream != nullptr;
    }

    bool ReadStream(const std::string& name, std::vector<std::uint8_t>& bytes, std::size_t limit) override {
        bytes.clear();
        InputPtr stream(gsf_infile_child_by_name(file_.get(), name.c_str()));
        if (!stream) return false;
        const gsf_off_t size = gsf_input_size(stream.get());
        if (size < 0 || static_cast<std::uint64_t>(size) > limit) return false;
        // Read in pieces: the stated size only bounds the buffer, the data fills it.
        constexpr std::size_t kPiece = 64 * 1024;
        auto remaining = static_cast<std::size_t>(size);
        bytes.reserve(remaining);
        while (remaining > 0) {
            const std::size_t piece = std::min(remaining, kPiece);
            const guint8* data = gsf_input_read(stream.get(), piece, nullptr);
            if (!data) {
                bytes.clear();
                return false;
            }
            bytes.insert(bytes.end(), data, data + piece);
            remaining -= piece;
        }
        return true;
    }

  private:
    // The file's bytes, read by the input behind file_: released after it.
    std::unique_ptr<std::string> bytes_;
    InfilePtr file_;
};

}  // namespace

std::unique_ptr<CompoundFile> OpenCompoundFile(std::string bytes) {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        gsf_init();
        // A damaged file makes the OLE2 reader log assertion failures as it
        // refuses blocks; the caller learns of the damage from what loads.
        g_log_set_handler("libgsf:msole", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
    // Read from memory: the file was opened and size-checked by the caller.
    auto owned = std::make_unique<std::string>(std::move(bytes));
    InputPtr input(gsf_input_memory_new(reinterpret_cast<const guint8*>(owned->data()),
                                        static_cast<gsf_off_t>(owned->size()), FALSE));
    if (!input) return nullptr;
    GError* error = nullptr;
    InfilePtr file(gsf_infile_msole_new(input.get(), &error));
    if (error) g_error_free(error);
    if (!file) return nullptr;
    return std::make_unique<GsfCompoundFile>(std::move(owned), std::move(file));
}

}  // namespace Biff
