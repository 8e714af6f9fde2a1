/*
 * Tests Params, the store that stacks IParams layers by priority: lookup order, empty values
 * falling through, duplicate priorities, ownership, writes and removes fanned out across layers,
 * read-only status, recursive locking, GetValueAs parsing and ToString. MapLayer is an in-memory
 * IParams whose calls and destruction are recorded in a LayerProbe kept outside it, so tests can
 * observe a layer even after the store owns or destroys it. StoreTest::add hands a layer to store_
 * and returns a reference for later tweaks.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "log_capture.h"
#include "params/command_line_params.h"
#include "params/params.h"

namespace {

using common::LogLevel;
using paramstest::Logged;
using paramstest::takeLogged;

// An in-memory layer that records what the store asks of it.
struct LayerProbe {
    // Set by the MapLayer destructor, so tests can see whether the store freed a layer.
    bool destroyed = false;
    int setCalls = 0;
    int removeCalls = 0;
};

// Values sit in a std::map, so names compare case-sensitively and GetKeys comes out sorted.
class MapLayer : public common::IParams {
public:
    MapLayer(std::map<std::string, std::string> values, LayerProbe& probe, bool readOnly = true)
        : values_(std::move(values)), probe_(probe), readOnly_(readOnly) {}
    ~MapLayer() override { probe_.destroyed = true; }

    bool IsReadOnly() override { return readOnly_; }
    std::string GetValue(const std::string& key, const std::string& defaultValue) override {
        const auto found = values_.find(key);
        return found != values_.end() ? found->second : defaultValue;
    }
    bool SetValue(const std::string& key, const std::string& value) override {
        // Counted before the failWrites check, so failed writes are counted too.
        ++probe_.setCalls;
        if (failWrites) return false;
        values_[key] = value;
        return true;
    }
    bool HasValue(const std::string& key) override { return values_.count(key) != 0; }
    // The value is erased whatever removeResult says, so a layer can report failure while still
    // dropping it.
    bool RemoveValue(const std::string& key) override {
        ++probe_.removeCalls;
        values_.erase(key);
        return removeResult;
    }
    std::set<std::string> GetKeys() override {
        std::set<std::string> keys;
        for (const auto& entry : values_) keys.insert(entry.first);
        return keys;
    }

    bool failWrites = false;
    bool removeResult = true;

private:
    std::map<std::string, std::string> values_;
    // The probe must outlive the layer, because the destructor writes to it.
    LayerProbe& probe_;
    bool readOnly_;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { paramstest::clearLogged(); }

    // The returned reference stays valid only while the store keeps the layer; a layer refused for
    // a taken priority is destroyed inside AddLayer.
    MapLayer& add(std::int32_t priority, std::map<std::string, std::string> values, bool readOnly = true) {
        probes_.push_back(std::make_unique<LayerProbe>());
        auto layer = std::make_unique<MapLayer>(std::move(values), *probes_.back(), readOnly);
        MapLayer& borrowed = *layer;
        store_.AddLayer(std::move(layer), priority);
        return borrowed;
    }
    LayerProbe& probe(size_t index) { return *probes_[index]; }

    std::vector<std::unique_ptr<LayerProbe>> probes_;  // outlive the store's layers
    // Declared after probes_, so it is destroyed first and its layers' destructors still find
    // their probes alive.
    common::Params store_;
};

// With no layers the store counts as read-only and RemoveValue succeeds, but SetValue fails and
// logs at Debug.
TEST_F(StoreTest, EmptyStoreAnswersWithDefaultsAndRefusesWrites) {
    EXPECT_EQ(store_.GetValue("wd", "fallback"), "fallback");
    EXPECT_FALSE(store_.HasValue("wd"));
    EXPECT_TRUE(store_.IsReadOnly());
    EXPECT_TRUE(store_.RemoveValue("wd"));
    EXPECT_TRUE(store_.GetKeys().empty());
    EXPECT_EQ(store_.ToString(), "");

    EXPECT_FALSE(store_.SetValue("wd", "C:/x"));
    EXPECT_EQ(takeLogged("Params"),
              (std::vector<Logged>{{LogLevel::Debug, "Params", "No Writable layer found, could not set value: wd: C:/x"}}));
}

// "low" is missing from layers 2 and 1, so it comes from 0 rather than -1; ToString lists layers
// from highest to lowest priority, each with its keys sorted.
TEST_F(StoreTest, GreatestPriorityAnswersAndNegativePrioritiesRankBelowZero) {
    add(0, {{"k", "p0"}, {"low", "p0"}});
    add(2, {{"k", "p2"}});
    add(-1, {{"neg", "m1"}, {"low", "m1"}});
    add(1, {{"k", "p1"}});
    add(-5, {{"neg", "m5"}, {"deepest", "m5"}});

    EXPECT_EQ(store_.GetValue("k", ""), "p2");
    EXPECT_EQ(store_.GetValue("low", ""), "p0");
    EXPECT_EQ(store_.GetValue("neg", ""), "m1");
    EXPECT_EQ(store_.GetValue("deepest", ""), "m5");
    EXPECT_EQ(store_.GetKeys(), (std::set<std::string>{"deepest", "k", "low", "neg"}));
    EXPECT_EQ(store_.ToString(),
              "Param layer Id: 2\nk: p2\n"
              "Param layer Id: 1\nk: p1\n"
              "Param layer Id: 0\nk: p0\nlow: p0\n"
              "Param layer Id: -1\nlow: m1\nneg: m1\n"
              "Param layer Id: -5\ndeepest: m5\nneg: m5\n");
}

// An empty value counts as absent, so lookup falls through to lower layers; "blank" is empty
// everywhere, so GetValueAs<bool> returns its default of true.
TEST_F(StoreTest, EmptyValueDoesNotHideLowerLayer) {
    add(2, {{"k", ""}, {"blank", ""}});
    add(1, {{"blank", ""}});
    add(0, {{"k", "low"}});

    EXPECT_EQ(store_.GetValue("k", "fallback"), "low");
    EXPECT_TRUE(store_.HasValue("k"));
    EXPECT_EQ(store_.GetValue("blank", "fallback"), "fallback");
    EXPECT_FALSE(store_.HasValue("blank"));
    EXPECT_TRUE(store_.GetValueAs<bool>("blank", true));
}

// The first layer at a priority is kept and the second is destroyed with a Warning.
TEST_F(StoreTest, TakenPriorityRefusesTheNewLayerAndDestroysIt) {
    add(1, {{"k", "first"}});
    add(1, {{"k", "second"}});

    EXPECT_FALSE(probe(0).destroyed);
    EXPECT_TRUE(probe(1).destroyed);
    EXPECT_EQ(store_.GetValue("k", ""), "first");
    EXPECT_EQ(takeLogged("Params"),
              (std::vector<Logged>{
                  {LogLevel::Warning, "Params", "New layer not added, as a layer already exists with priority 1"}}));
}

TEST_F(StoreTest, StoreDestroysItsLayers) {
    auto store = std::make_unique<common::Params>();
    LayerProbe probe;
    store->AddLayer(std::make_unique<MapLayer>(std::map<std::string, std::string>{}, probe), 0);
    EXPECT_FALSE(probe.destroyed);
    store.reset();
    EXPECT_TRUE(probe.destroyed);
}

// A null layer is dropped without a log record and leaves priority 3 free.
TEST_F(StoreTest, NullLayerIsIgnored) {
    store_.AddLayer(nullptr, 3);
    add(3, {{"k", "v"}});
    EXPECT_EQ(store_.GetValue("k", ""), "v");
    EXPECT_TRUE(takeLogged("Params").empty());
}

// Every writable layer is tried, not just the highest; one failure logs a Warning, but the call
// succeeds because another layer took the value, and the read-only layer is skipped.
TEST_F(StoreTest, SetValueWritesEveryWritableLayerAndSucceedsWhenOneDoes) {
    MapLayer& good = add(2, {}, false);
    MapLayer& failing = add(1, {}, false);
    failing.failWrites = true;
    add(0, {{"k", "command line"}}, true);

    EXPECT_FALSE(store_.IsReadOnly());
    EXPECT_TRUE(store_.SetValue("k", "v"));
    EXPECT_EQ(good.GetValue("k", ""), "v");
    EXPECT_EQ(probe(1).setCalls, 1);
    EXPECT_EQ(probe(2).setCalls, 0) << "a read-only layer was written";
    EXPECT_EQ(takeLogged("Params"), (std::vector<Logged>{{LogLevel::Warning, "Params", "SetValue failed. Key: k"}}));
}

// Each failing layer logs a Warning before the final Debug record.
TEST_F(StoreTest, SetValueFailsWhenEveryWritableLayerFails) {
    add(1, {}, false).failWrites = true;
    add(0, {}, false).failWrites = true;

    EXPECT_FALSE(store_.SetValue("k", "v"));
    EXPECT_EQ(takeLogged("Params"),
              (std::vector<Logged>{{LogLevel::Warning, "Params", "SetValue failed. Key: k"},
                                   {LogLevel::Warning, "Params", "SetValue failed. Key: k"},
                                   {LogLevel::Debug, "Params", "No Writable layer found, could not set value: k: v"}}));
}

TEST_F(StoreTest, IsReadOnlyOnlyWhenEveryLayerIs) {
    add(1, {}, true);
    add(0, {}, true);
    EXPECT_TRUE(store_.IsReadOnly());
    add(-1, {}, false);
    EXPECT_FALSE(store_.IsReadOnly());
}

// Every layer is asked, read-only ones included; one false result makes the whole call false, yet
// MapLayer has erased the value everywhere.
TEST_F(StoreTest, RemoveValueAsksEveryLayerAndSucceedsOnlyWhenAllDo) {
    add(2, {{"k", "a"}}, true);
    add(1, {{"k", "b"}}, false).removeResult = false;
    add(0, {{"k", "c"}}, true);

    EXPECT_FALSE(store_.RemoveValue("k"));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(probe(i).removeCalls, 1) << "layer " << i;
    EXPECT_FALSE(store_.HasValue("k"));
}

TEST_F(StoreTest, LockIsRecursive) {
    // A caller holding Lock across several reads must not deadlock the store's
    // own operations.
    add(0, {{"k", "v"}});
    // Every Lock needs a matching Unlock before the store is released.
    store_.Lock();
    store_.Lock();
    EXPECT_EQ(store_.GetValue("k", ""), "v");
    EXPECT_TRUE(store_.HasValue("k"));
    store_.Unlock();
    store_.Unlock();
}

// A returned default would show up as a failure: the bool default is the opposite of the expected
// value, and 77 matches no expected number. Parsing acts like a stream without boolalpha: "true"
// and "abc" fail and give 0, "12abc" stops at 12, "2" yields true for bool, and "-1" wraps to
// 4294967295.
TEST(GetValueAsTest, ReadsLikeADefaultInputStream) {
    struct Case {
        const char* name;
        const char* text;
        bool asBool;
        std::uint32_t asUnsigned;
    };
    const Case cases[] = {
        {"one", "1", true, 1},
        {"zero", "0", false, 0},
        {"leading blank", " 1", true, 1},
        {"two", "2", true, 2},
        {"minus one", "-1", true, 4294967295u},
        {"word true", "true", false, 0},
        {"number then text", "12abc", true, 12},
        {"plain number", "4242", true, 4242},
        {"letters", "abc", false, 0},
    };
    for (const Case& c : cases) {
        LayerProbe probe;
        common::Params store;
        store.AddLayer(std::make_unique<MapLayer>(std::map<std::string, std::string>{{"k", c.text}}, probe), 0);
        EXPECT_EQ(store.GetValueAs<bool>("k", !c.asBool), c.asBool) << c.name;
        EXPECT_EQ(store.GetValueAs<std::uint32_t>("k", 77u), c.asUnsigned) << c.name;
    }
}

TEST(GetValueAsTest, AbsentKeyGivesTheDefault) {
    common::Params store;
    EXPECT_TRUE(store.GetValueAs<bool>("missing", true));
    EXPECT_FALSE(store.GetValueAs<bool>("missing", false));
    EXPECT_EQ(store.GetValueAs<std::uint32_t>("missing", 1234u), 1234u);
}

// Read straight from the layer, an empty value exists, so parsing nothing yields zero rather than
// the default.
TEST(GetValueAsTest, LayerWithAnEmptyValueReadsAsZero) {
    common::CommandLineParams layer({"prog.exe", "-k", ""});
    EXPECT_TRUE(layer.HasValue("k"));
    EXPECT_FALSE(layer.GetValueAs<bool>("k", true));
    EXPECT_EQ(layer.GetValueAs<std::uint32_t>("k", 5u), 0u);
}

TEST_F(StoreTest, ToStringOfACommandLineLayer) {
    // The "-wd D" switch becomes the key wd with value D.
    store_.AddLayer(std::make_unique<common::CommandLineParams>(std::vector<std::string>{"prog.exe", "-wd", "D"}), 0);
    EXPECT_EQ(store_.ToString(), "Param layer Id: 0\nwd: D\n");
}

}  // namespace
