#pragma once
// The preference store seen by application code: typed reads with a fallback, typed writes and
// removal. Safe from any thread; never reports errors.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace orvanta::core {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::string getString(std::string_view key, std::string_view fallback = {}) const = 0;
    virtual bool getBool(std::string_view key, bool fallback = false) const = 0;
    virtual long long getInt(std::string_view key, long long fallback = 0) const = 0;
    virtual double getDouble(std::string_view key, double fallback = 0) const = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setBool(std::string_view key, bool value) = 0;
    virtual void setInt(std::string_view key, long long value) = 0;
    virtual void setDouble(std::string_view key, double value) = 0;
    virtual void remove(std::string_view key) = 0;
    virtual bool contains(std::string_view key) const = 0;
};

// A store held in memory; the toolkit's persisted store builds on it.
class MemoryPreferenceStore : public PreferenceStore {
public:
    using Value = std::variant<std::string, bool, long long, double>;

    std::string getString(std::string_view key, std::string_view fallback = {}) const override;
    bool getBool(std::string_view key, bool fallback = false) const override;
    long long getInt(std::string_view key, long long fallback = 0) const override;
    double getDouble(std::string_view key, double fallback = 0) const override;
    void setString(std::string_view key, std::string_view value) override;
    void setBool(std::string_view key, bool value) override;
    void setInt(std::string_view key, long long value) override;
    void setDouble(std::string_view key, double value) override;
    void remove(std::string_view key) override;
    bool contains(std::string_view key) const override;

    std::map<std::string, Value, std::less<>> snapshot() const;
    void replaceAll(std::map<std::string, Value, std::less<>> values);

protected:
    // Called after every change, outside the lock.
    virtual void changed() {}

private:
    template <class T>
    T get(std::string_view key, T fallback) const;
    void set(std::string_view key, Value v);

    mutable std::mutex m_mu;
    std::map<std::string, Value, std::less<>> m_values;
};

}  // namespace orvanta::core
