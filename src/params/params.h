#pragma once
// The layered parameter store. Every setting is read by key from one store
// that asks its layers (command line, JSON files, registry) in order of
// priority; the store and each layer share the interface IParams, so code that
// reads settings accepts either. Keys and values are UTF-8 text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "logging/logger.h"
#include "params/text_value.h"

namespace common {

class IParams {
public:
    virtual ~IParams() = default;

    // Layers are guarded by the store that owns them, so by default there is
    // nothing to lock.
    virtual void Lock() {}
    virtual void Unlock() {}

    virtual bool IsReadOnly() = 0;
    // The key's value, or defaultValue when the source has no such key.
    virtual std::string GetValue(const std::string& key, const std::string& defaultValue) = 0;
    virtual bool SetValue(const std::string& key, const std::string& value) = 0;
    virtual bool HasValue(const std::string& key) = 0;
    virtual bool RemoveValue(const std::string& key) = 0;
    // Every key name, in ascending byte order.
    virtual std::set<std::string> GetKeys() = 0;
    // One line "key: value\n" per key of GetKeys, in that order.
    virtual std::string ToString();
    // Copies one value into the company's registry key; only the store does so.
    virtual void PersistToRegistry(const std::string& key) { (void)key; }

    // Reads the value as readTextAs does (so "2" is true and "12abc" is 12).
    // Used with bool and std::uint32_t.
    template <typename T>
    T GetValueAs(const std::string& key, const T& defaultValue) {
        if (!HasValue(key)) return defaultValue;
        return readTextAs<T>(GetValue(key, std::string()));
    }
};

class IParamsLayer : public IParams {
public:
    virtual void AddLayer(std::unique_ptr<IParams> layer, std::int32_t priority) = 0;
};

// Owns its layers; reads visit them from the greatest priority down and take
// the first non-empty value, writes go to every writable layer. One recursive
// mutex serialises every operation.
class Params : public IParamsLayer {
public:
    Params();
    ~Params() override;
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    void Lock() override;
    void Unlock() override;
    // True when no layer accepts writes (and for a store without layers).
    bool IsReadOnly() override;
    std::string GetValue(const std::string& key, const std::string& defaultValue) override;
    // True when at least one writable layer stored the value.
    bool SetValue(const std::string& key, const std::string& value) override;
    // True when GetValue finds a non-empty value.
    bool HasValue(const std::string& key) override;
    // Asks every layer, read-only ones included; true only when all succeed.
    bool RemoveValue(const std::string& key) override;
    std::set<std::string> GetKeys() override;
    // "Param layer Id: <priority>\n" followed by the layer's dump, per layer.
    std::string ToString() override;
    // Copies the key's non-empty value into the registry key
    // "SOFTWARE\Korvane Remote Support Unattended\<CompanyId>" below HKLM,
    // writing only when the registry text differs.
    void PersistToRegistry(const std::string& key) override;
    // A priority holds one layer: a layer offered for a taken priority is
    // refused with a Warning and destroyed.
    void AddLayer(std::unique_ptr<IParams> layer, std::int32_t priority) override;

private:
    std::recursive_mutex mutex_;
    std::map<std::int32_t, std::unique_ptr<IParams>, std::greater<std::int32_t>> layers_;
    std::unique_ptr<ILogger> log_;
};

}  // namespace common
