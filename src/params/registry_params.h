#pragma once
// A parameter layer over the REG_SZ values of one registry key below
// HKEY_LOCAL_MACHINE, always in the 64-bit view. Every operation opens the
// key, does its work and closes it again; nothing is cached. Value names are
// matched by the registry, so letter case does not matter.

#include <memory>
#include <set>
#include <string>

#include "logging/logger.h"
#include "params/params.h"

namespace common {

class RegistryParams : public IParams {
public:
    // keyPath is below HKEY_LOCAL_MACHINE, narrow text passed to the ANSI
    // registry functions as it is.
    explicit RegistryParams(const std::string& keyPath);
    ~RegistryParams() override;

    bool IsReadOnly() override;
    // The REG_SZ value's data without one trailing NUL; defaultValue when
    // the key or value is missing or of another type.
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    // Creates the key path as needed and writes a REG_SZ value.
    bool SetValue(const std::string& key, const std::string& value) override;
    bool HasValue(const std::string& key) override;
    // A missing key or value counts as removed.
    bool RemoveValue(const std::string& key) override;
    // The names of the key's REG_SZ values.
    std::set<std::string> GetKeys() override;

private:
    std::string keyPath_;
    std::unique_ptr<ILogger> log_;
    bool readOnly_ = false;
};

}  // namespace common
