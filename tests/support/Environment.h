// One environment variable set (or unset) for as long as this lives, and put back as it was
// afterwards: a variable that was not set is unset again.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>
#include <string>

namespace vestrel::testing {

class EnvironmentValue {
 public:
  EnvironmentValue(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value)
      qputenv(name, QByteArray::fromStdString(*value));
    else
      qunsetenv(name);
  }
  ~EnvironmentValue() {
    if (old_)
      qputenv(name_, *old_);
    else
      qunsetenv(name_);
  }
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

}  // namespace vestrel::testing
