#pragma once

#include <map>
#include <memory>
#include <string>

#include "tavrel/limits/records.h"

namespace Pellumo::ConfigFile {

// The run's limits: the sheets of the sensor-limit workbook and the test
// blocks of the common-limit XML file, each by test id.
class LimitHolder {
  public:
    static constexpr int kRows = 36;
    static constexpr int kColumns = 64;
    // A "ByteArrayFile" larger than this is not read: limit values are small.
    static constexpr size_t kMaxLimitFileBytes = 1u << 20;
    // The common-limit XML file.
    static constexpr size_t kMaxLimitXmlBytes = 4u << 20;

    // False, with the error text, when the workbook cannot be read.
    bool LoadSensorLimits(const std::string& path);
    // False, with the last error's text, when anything failed; loading goes on after an error.
    bool LoadCommonLimits(const std::string& path);

    std::shared_ptr<SensorTestLimit> FindSensorLimit(int id) const;
    // The limit of that name in the test's block, or null.
    std::shared_ptr<Limit> FindCommonLimit(int id, const std::string& name) const;

    const std::map<int, std::shared_ptr<SensorTestLimit>>& SensorLimits() const { return sensorLimits_; }
    const std::map<int, std::shared_ptr<CommonTestLimit>>& CommonLimits() const { return commonLimits_; }
    const std::string& ErrorText() const { return errorText_; }
    int Rows() const { return rows_; }
    int Columns() const { return columns_; }

  private:
    std::map<int, std::shared_ptr<SensorTestLimit>> sensorLimits_;
    std::map<int, std::shared_ptr<CommonTestLimit>> commonLimits_;
    int rows_ = kRows;
    int columns_ = kColumns;
    std::string errorText_;
};

}  // namespace Pellumo::ConfigFile
