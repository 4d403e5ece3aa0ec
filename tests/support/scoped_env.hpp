#pragma once
// Environment variables changed for one scope: set (or unset, given no value) on construction,
// and put back as they were when the scope ends.

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnv {
public:
  // Leaves the variable as it is for now; set() and unset() change it later.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Changes the variable again inside the scope; the value from before the scope still comes back.
  void set(const char* value) { ::setenv(name_.c_str(), value, 1); }
  void unset() { ::unsetenv(name_.c_str()); }

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
