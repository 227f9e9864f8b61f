#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"

namespace pemblo {

using platform::Json;

// The JSON mapping of the server messages: each field's key is its name, a field without a
// value is written as null unless it is optional (then it is left out), and a reply imports
// only when every required field is present with its type. An optional field of another
// type counts as absent.
class PembloProRecord {
public:
    enum class Kind { Text, Integer, Boolean, Double, List, Object, Any };
    struct Field {
        const char* key;
        Kind kind;
        bool optional;
    };

    virtual ~PembloProRecord() = default;
    Json toDictionary() const;
    // The value of a field, none when unset.
    std::optional<Json> get(const std::string& key) const;
    void set(const std::string& key, std::optional<Json> value);

protected:
    explicit PembloProRecord(const std::vector<Field>& fields) : fields_(&fields) {}
    bool importFrom(const Json& dictionary);
    // Runs after a successful import (nested records are checked here).
    virtual void afterImport() {}
    std::optional<std::string> text(const char* key) const;
    std::optional<Json> value(const char* key) const { return get(key); }

private:
    static bool hasKind(const Json& value, Kind kind);
    const std::vector<Field>* fields_;
    Json values_ = Json::object();
};

// Accessors of one field: name() and setName().
#define PEMBLO_TEXT_FIELD(name, Name)                                                       \
    std::optional<std::string> name() const { return text(#name); }                        \
    void set##Name(std::optional<std::string> v) {                                          \
        set(#name, v ? std::optional<Json>(Json(*v)) : std::nullopt);                       \
    }
#define PEMBLO_JSON_FIELD(name, Name)                                                       \
    std::optional<Json> name() const { return value(#name); }                               \
    void set##Name(std::optional<Json> v) { set(#name, std::move(v)); }

// A record class with its field table and import.
#define PEMBLO_RECORD(Class)                                                                \
public:                                                                                     \
    static const std::vector<PembloProRecord::Field>& fields();                             \
    Class() : PembloProRecord(fields()) {}                                                  \
    static std::shared_ptr<Class> fromDictionary(const Json& dictionary) {                  \
        auto record = std::make_shared<Class>();                                            \
        if (!record->importFrom(dictionary)) return nullptr;                                \
        record->afterImport();                                                              \
        return record;                                                                      \
    }

}  // namespace pemblo
