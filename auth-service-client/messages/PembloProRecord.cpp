/*
 * Implements the table-driven store behind the message classes: importFrom checks a dictionary
 * against the field table, the getters and set work on single keys, and toDictionary writes the
 * result. Null is never stored through these methods; it means absent.
 */
#include "auth-service-client/messages/PembloProRecord.h"

namespace pemblo {

bool PembloProRecord::hasKind(const Json& value, Kind kind) {
    switch (kind) {
        case Kind::Text: return value.is_string();
        case Kind::Integer: return value.is_number_integer();
        case Kind::Boolean: return value.is_boolean();
        // Accepts whole numbers as well, whereas Integer refuses 3.0.
        case Kind::Double: return value.is_number();
        case Kind::List: return value.is_array();
        case Kind::Object: return value.is_object();
        case Kind::Any: return !value.is_null();
    }
    return false;
}

bool PembloProRecord::importFrom(const Json& dictionary) {
    if (!dictionary.is_object()) return false;
    // Values are collected aside and moved in only at the end, so a failed import leaves the
    // record as it was.
    Json values = Json::object();
    for (const Field& f : *fields_) {
        auto it = dictionary.find(f.key);
        const bool present = it != dictionary.end() && !it->is_null();
        if (present && hasKind(*it, f.kind)) {
            values[f.key] = *it;
        } else if (!f.optional) {
            return false;
        }
    }
    values_ = std::move(values);
    return true;
}

Json PembloProRecord::toDictionary() const {
    Json out = Json::object();
    for (const Field& f : *fields_) {
        auto it = values_.find(f.key);
        if (it != values_.end()) {
            out[f.key] = *it;
        } else if (!f.optional) {
            out[f.key] = nullptr;
        }
    }
    return out;
}

std::optional<Json> PembloProRecord::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void PembloProRecord::set(const std::string& key, std::optional<Json> value) {
    if (value && !value->is_null()) {
        // Neither key nor kind is checked here: a key outside the table is stored but not written
        // by toDictionary.
        values_[key] = std::move(*value);
    } else {
        values_.erase(key);
    }
}

std::optional<std::string> PembloProRecord::text(const char* key) const {
    auto v = get(key);
    // A value set with another kind reads as absent, where get<std::string> would throw.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace pemblo
