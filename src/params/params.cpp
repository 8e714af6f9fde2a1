/*
 * Implements the layered store. Layers sit in a map ordered from the highest priority to the
 * lowest, and each operation takes the recursive mutex and walks them in that order. Reads return
 * the first non-empty value, writes go to every writable layer, and removal and key listing visit
 * every layer. The mutex is recursive, so a thread holding Lock can still call the other methods,
 * and HasValue can call GetValue.
 */
#include "params/params.h"

#include "params/registry_params.h"

#include "common/product_names.h"
#include "common/text.h"

namespace common {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;
}  // namespace

// The default dump for layers. Each value is fetched with an empty default, so a listed key that
// cannot be read prints as "key: ".
std::string IParams::ToString() {
    std::string text;
    for (const auto& key : GetKeys()) {
        text += key + ": " + GetValue(key, std::string()) + "\n";
    }
    return text;
}

Params::Params() : log_(Logger::create("Params")) {}

Params::~Params() = default;

void Params::Lock() { mutex_.lock(); }

void Params::Unlock() { mutex_.unlock(); }

bool Params::IsReadOnly() {
    Guard guard(mutex_);
    for (const auto& entry : layers_) {
        if (!entry.second->IsReadOnly()) return false;
    }
    return true;
}

std::string Params::GetValue(const std::string& key, const std::string& defaultValue) {
    Guard guard(mutex_);
    for (const auto& entry : layers_) {
        IParams& layer = *entry.second;
        // Example: priority 10 holds x = "" and priority 5 holds x = "a"; the empty text is
        // skipped and "a" is returned.
        if (!layer.HasValue(key)) continue;
        // A layer holding the key with an empty text must not hide a lower
        // layer's value, so the layer is asked with an empty default.
        std::string value = layer.GetValue(key, std::string());
        if (!value.empty()) return value;
    }
    return defaultValue;
}

bool Params::SetValue(const std::string& key, const std::string& value) {
    Guard guard(mutex_);
    int written = 0;
    for (const auto& entry : layers_) {
        IParams& layer = *entry.second;
        // Read-only layers are skipped and not counted as failures.
        if (layer.IsReadOnly()) continue;
        if (layer.SetValue(key, value)) {
            ++written;
        } else {
            logWarning(log_.get(), "SetValue failed. Key: %s", key.c_str());
        }
    }
    if (written > 0) return true;
    logDebug(log_.get(), "No Writable layer found, could not set value: %s: %s", key.c_str(), value.c_str());
    return false;
}

// A key whose every value is empty therefore counts as absent, and GetValueAs then returns its
// default.
bool Params::HasValue(const std::string& key) { return !GetValue(key, std::string()).empty(); }

bool Params::RemoveValue(const std::string& key) {
    Guard guard(mutex_);
    bool removed = true;
    for (const auto& entry : layers_) {
        // Every layer is asked, even after one has failed.
        removed = entry.second->RemoveValue(key) && removed;
    }
    return removed;
}

std::set<std::string> Params::GetKeys() {
    Guard guard(mutex_);
    std::set<std::string> keys;
    for (const auto& entry : layers_) {
        // merge moves the names across; a name already present stays behind in the temporary
        // source set.
        keys.merge(entry.second->GetKeys());
    }
    return keys;
}

std::string Params::ToString() {
    Guard guard(mutex_);
    std::string text;
    for (const auto& entry : layers_) {
        text += "Param layer Id: " + std::to_string(entry.first) + "\n";
        text += entry.second->ToString();
    }
    return text;
}

void Params::PersistToRegistry(const std::string& key) {
    // Both reads go through GetValue, so the highest-priority layer holding a non-empty text
    // decides each one.
    const std::string value = GetValue(key, std::string());
    const std::string companyId = GetValue("CompanyId", std::string());
    if (value.empty()) return;

    RegistryParams registry("SOFTWARE\\" + toUtf8(product::kProgramFolderName) + "\\" + companyId);
    // Comparing first skips the registry write when the stored text is already equal.
    if (registry.GetValue(key, std::string()) != value) {
        registry.SetValue(key, value);
    }
}

void Params::AddLayer(std::unique_ptr<IParams> layer, std::int32_t priority) {
    std::unique_ptr<IParams> refused;  // destroyed once the lock is released
    {
        Guard guard(mutex_);
        // Every operation calls into its layers, so an empty one is never stored.
        if (!layer) return;
        if (layers_.count(priority) != 0) {
            logWarning(log_.get(), "New layer not added, as a layer already exists with priority %d", priority);
            refused = std::move(layer);
        } else {
            layers_.emplace(priority, std::move(layer));
        }
    }
}

}  // namespace common
