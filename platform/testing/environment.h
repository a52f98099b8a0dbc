#pragma once
// Setting and clearing environment variables in tests, alike on every system.
#include <cstdlib>
#include <optional>
#include <string>

namespace platform::testing {

inline void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void UnsetEnvironment(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");  // an empty value removes the variable there
#else
  ::unsetenv(name.c_str());
#endif
}

inline std::optional<std::string> GetEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets (or, without a value, clears) a variable for one scope, then puts back
// what was there before.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(GetEnvironment(name_)) {
    Apply(value);
  }
  ~ScopedEnvironment() { Apply(saved_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Apply(const std::optional<std::string>& value) {
    if (value) {
      SetEnvironment(name_, *value);
    } else {
      UnsetEnvironment(name_);
    }
  }

  std::string name_;
  std::optional<std::string> saved_;
};

// Pins the system code page to that of the target systems (GBK), so
// conversions and INI names are exercised with double-byte text.
inline void PinGbkCodePage() { SetEnvironment("LUMITRACK_CODEPAGE", "GBK"); }

}  // namespace platform::testing
