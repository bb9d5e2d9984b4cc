/*
 * Gives image tests an image object, an error context and a temporary folder. SetUp connects the
 * first two, so a derived fixture that overrides it has to call it first. Declaring file_ last
 * means it is destroyed before the error context it points to.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flat_image_writer.h"
#include "rovindel/errors/error_context.h"
#include "rovindel/image/encrypted_file.h"
#include "support/test_files.h"

namespace imagetest {

// An image object recording into its own error context, with a folder for files.
class ImageFileTest : public ::testing::Test {
  protected:
    void SetUp() override { file_.SetErrorContext(&errors_); }

    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = folder_ / name;
        testsupport::WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    uint32_t LoadFile(const std::string& path) {
        file_.SetSourceType(0);
        file_.SetFileName(path);
        return file_.LoadImage();
    }

    // 0 and an empty text stand for no record at all.
    uint32_t LastCode() const { return errors_.records.empty() ? 0 : errors_.records.back().code; }
    std::string LastText() const { return errors_.records.empty() ? "" : errors_.records.back().text; }

    testsupport::TempFolder folder_{"orvane-image"};
    rovindel::ErrorContext errors_;
    rovindel::COrvaneEncryptedImageFile file_;
};

}  // namespace imagetest
