/*
 * Collects the names by which this machine and its user may be known, from the environment, the
 * machine info file, the host name and the password database. Each source yields nothing when it
 * fails or holds invalid UTF-8, so one bad source does not affect the others. The candidates are
 * then trimmed, filtered and freed of duplicates, and the result is kept for the life of the
 * process.
 */
#include "kestrovane/engine/text/system_names.hpp"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <pwd.h>
#include <unistd.h>

#include "kestrovane/core/utf8.hpp"
#include "text/unicode.hpp"

namespace kestrovane::engine::text {
namespace {

constexpr std::string_view kLocalSuffix = ".local";
constexpr std::size_t kShortestName = 3;
constexpr const char* kMachineInfo = "/etc/machine-info";

std::optional<std::string> env_utf8(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !core::utf8::valid(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> read_pretty_hostname() {
    std::ifstream in(kMachineInfo);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return pretty_hostname(text.str());
}

std::optional<std::string> host_name() {
    char buf[HOST_NAME_MAX + 1] = {};
    // The last byte is left out of the size and stays zero, so the name is terminated even if it
    // was cut off.
    if (gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    std::string name(buf);
    if (!core::utf8::valid(name)) return std::nullopt;
    return name;
}

std::optional<std::string> full_user_name() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit; the fallback size is used then.
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry is no error for getpwuid_r: it returns 0 and leaves the result null, so both
    // are checked. The strings of the entry point into buf and must be copied out before it goes.
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_gecos)
        return std::nullopt;
    std::string name = full_name_of_gecos(found->pw_gecos);
    if (!core::utf8::valid(name)) return std::nullopt;
    return name;
}

// One shell word of an assignment's value: quotes removed, backslash escapes resolved.
std::string unquote(std::string_view value) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // Single quotes keep everything literal, backslashes too, until the next single quote. A
        // backslash at the very end of the value is kept as it is.
        if (quote == '\'') {
            if (c == '\'')
                quote = 0;
            else
                out += c;
        } else if (c == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            // Inside double quotes a backslash escapes only these; elsewhere anything.
            if (quote == '"' && std::string_view("\"\\$`").find(next) == std::string_view::npos) {
                out += c;
            } else {
                out += next;
                ++i;
            }
        } else if (c == '"' || (c == '\'' && quote == 0)) {
            // Opens a quote or closes the matching one. A single quote inside double quotes does
            // not get here and is kept as text.
            quote = quote == c ? 0 : c;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> pretty_hostname(std::string_view machine_info) {
    constexpr std::string_view kKey = "PRETTY_HOSTNAME";
    std::optional<std::string> found;
    std::istringstream lines{std::string(machine_info)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view l = core::utf8::trim_whitespace(line);
        if (l.empty() || l.front() == '#') continue;
        const std::size_t eq = l.find('=');
        if (eq == std::string_view::npos) continue;
        if (core::utf8::trim_whitespace(l.substr(0, eq)) != kKey) continue;
        // A later assignment overrides an earlier one, as when the file is sourced.
        found = unquote(core::utf8::trim_whitespace(l.substr(eq + 1)));
    }
    // Checked after the loop, so a last assignment that is empty also cancels an earlier name.
    if (found && (found->empty() || !core::utf8::valid(*found))) return std::nullopt;
    return found;
}

std::string full_name_of_gecos(std::string_view gecos) {
    // Without a comma, find returns npos and the whole field is taken.
    return std::string(gecos.substr(0, gecos.find(',')));
}

std::vector<std::string> clean_names(const std::vector<std::optional<std::string>>& candidates) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        // The suffix is removed in a loop, so "box.local.local" ends as "box". It is compared by
        // exact case.
        std::string_view name = core::utf8::trim_whitespace(*candidate);
        while (name.ends_with(kLocalSuffix)) name.remove_suffix(kLocalSuffix.size());
        if (name.empty() || unicode::visible_chars(name) < kShortestName) continue;
        // Duplicates are found by their lower-case form, but the first spelling is the one
        // returned; the order of the candidates therefore matters.
        if (!seen.insert(unicode::lower(name)).second) continue;
        names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> lookup_system_names() {
    return clean_names({env_utf8("COMPUTERNAME"), env_utf8("USERNAME"), env_utf8("USER"),
                        read_pretty_hostname(), host_name(), full_user_name()});
}

std::vector<std::string> system_names() {
    // A function-local static is initialised once, and concurrent first callers wait for it.
    static const std::vector<std::string> names = lookup_system_names();
    return names;
}

}  // namespace kestrovane::engine::text
