/*
 * Turns entries of a command's JSON arguments into typed values or rejects the call. take() finds
 * the key, lets holds() check type and range, and only then converts, so the conversion meets only
 * values that fit. The optional overload differs in accepting an absent or null key and leaves the
 * rest to the plain one. A false result means the responder has been answered already.
 */
#pragma once
// Reading a command's arguments. A missing or mistyped argument rejects the call with
// "invalid args `NAME` for command `COMMAND`: REASON" and the handler returns.
//
//   std::string path;
//   if (!take(args, "path", "normalize", path, responder))
//       return;

#include "kiln/responder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace velto::kiln::commands {

namespace detail {

// For integers, a parsed -1 or 3.0 is not an unsigned number and fails. The value is compared as
// 64 bits, so 4294967296 is refused for a 32-bit target instead of wrapping to 0.
template<typename T> bool holds(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return value.is_string();
    else if constexpr (std::is_same_v<T, bool>)
        return value.is_boolean();
    else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::uint32_t>)
        return value.is_number_unsigned() &&
               value.get<std::uint64_t>() <= std::numeric_limits<T>::max();
    else if constexpr (std::is_same_v<T, double>)
        return value.is_number();
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // An empty array passes, while a single element of another type refuses the whole array.
        if (!value.is_array())
            return false;
        for (const auto& item : value) {
            if (!item.is_string())
                return false;
        }
        return true;
    } else if constexpr (std::is_same_v<T, nlohmann::json>)
        return true;
    else
        static_assert(sizeof(T) == 0, "unsupported argument type");
}

// The last text serves both integer widths, so a number too large for 32 bits gets it too.
template<typename T> const char* expected_text() {
    if constexpr (std::is_same_v<T, std::string>)
        return "expected a string";
    else if constexpr (std::is_same_v<T, bool>)
        return "expected a boolean";
    else if constexpr (std::is_same_v<T, double>)
        return "expected a number";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
        return "expected an array of strings";
    else
        return "expected a non-negative integer";
}

} // namespace detail

inline std::string invalid_arg(std::string_view name, std::string_view command,
                               std::string_view reason) {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

template<typename T>
bool take(const nlohmann::json& args, const char* name, const char* command, T& out,
          const Responder& responder) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) {
        responder.reject(invalid_arg(name, command, "missing required key " + std::string(name)));
        return false;
    }
    if (!detail::holds<T>(*it)) {
        responder.reject(invalid_arg(name, command, detail::expected_text<T>()));
        return false;
    }
    out = it->get<T>();
    return true;
}

template<typename T>
bool take(const nlohmann::json& args, const char* name, const char* command, std::optional<T>& out,
          const Responder& responder) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) {
        out.reset();
        return true;
    }
    // Not an optional, so the call below picks the plain overload. When that refuses, `out` keeps
    // its previous value.
    T value;
    if (!take(args, name, command, value, responder))
        return false;
    out = std::move(value);
    return true;
}

} // namespace velto::kiln::commands
