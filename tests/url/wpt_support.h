#pragma once
// Shared plumbing of the web-platform-tests runners: the data file named on the command line (or
// the copy in tests/data), and the checked-in list of known failures beside the tests.
//
// A list has one case per line: the case key (one line of JSON), a tab, and the reason. Lines that
// start with '#' are comments. The runner fails on a failing case that is not listed, on a listed
// case that now passes (so the list only shrinks) and on a listed case the data no longer holds.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velto::url::wpt {

struct Options {
    std::filesystem::path data_file;
    std::filesystem::path known_failures;
};

inline Options& options() {
    static Options instance;
    return instance;
}

// gtest has taken its own flags out of argv by now. argv[1]: the data file; argv[2]: the list of
// known failures (default: known_failures/<data file stem>.txt in the source tree).
inline void parse_arguments(int argc, char** argv, const std::string& default_data_file) {
    options().data_file = argc > 1 ? argv[1] : default_data_file;
    options().known_failures =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::path(VELTO_SOURCE_DIR "/tests/url/known_failures") /
                       (options().data_file.stem().string() + ".txt");
}

// Some cases hold lone UTF-16 surrogates ("\uD83D "), which UTF-8 cannot carry. The APIs under test
// take USVStrings, and JavaScript converts a lone surrogate to U+FFFD on the way in, so that is
// what the case's text becomes here.
inline std::string replace_lone_surrogates(const std::string& text) {
    auto code_unit = [&](size_t at) -> int {
        if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
            return -1;
        try {
            return std::stoi(text.substr(at + 2, 4), nullptr, 16);
        } catch (...) {
            return -1;
        }
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        int unit = code_unit(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int low = code_unit(i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 11;
            } else {
                out += "\\uFFFD";
                i += 5;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
        } else {
            out += text.substr(i, 2); // keeps "\\\\" from starting a false escape
            ++i;
        }
    }
    return out;
}

inline nlohmann::json load_data() {
    std::ifstream in(options().data_file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + options().data_file.string());
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

inline std::map<std::string, std::string> load_known_failures() {
    std::map<std::string, std::string> list;
    std::ifstream in(options().known_failures);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        auto tab = line.find('\t');
        list.emplace(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return list;
}

// Collects per-case outcomes, then compares them with the list.
class Expectations {
public:
    Expectations() : m_known(load_known_failures()) {}

    // failure: empty when the case passed, else what went wrong.
    void record(std::string key, const std::string& failure) {
        // Identical cases occur in the data; number the repeats so every key is unique.
        int& seen = m_seen[key];
        if (++seen > 1)
            key += "#" + std::to_string(seen);
        ++m_total;
        m_keys.push_back(key);
        auto listed = m_known.find(key);
        if (failure.empty()) {
            ++m_passed;
            if (listed != m_known.end())
                ADD_FAILURE() << "listed as a known failure but passes now; remove it from "
                              << options().known_failures << ":\n  " << key;
        } else if (listed == m_known.end()) {
            ADD_FAILURE() << "case fails: " << key << "\n  " << failure;
        }
    }

    void finish() {
        std::map<std::string, int> present;
        for (auto& key : m_keys)
            present[key] = 1;
        for (auto& [key, reason] : m_known)
            if (!present.contains(key))
                ADD_FAILURE() << "listed case not in " << options().data_file << ": " << key;
        std::cout << options().data_file.filename().string() << ": " << m_passed << " of "
                  << m_total << " cases pass, " << m_known.size() << " known failures\n";
    }

private:
    std::map<std::string, std::string> m_known;
    std::map<std::string, int> m_seen;
    std::vector<std::string> m_keys;
    int m_total = 0;
    int m_passed = 0;
};

// Appends "field: got X, want Y" when they differ.
inline void compare(std::ostringstream& out, std::string_view field, const std::string& actual,
                    const std::string& expected) {
    if (actual != expected)
        out << field << ": got " << nlohmann::json(actual).dump() << ", want "
            << nlohmann::json(expected).dump() << "; ";
}

} // namespace velto::url::wpt
